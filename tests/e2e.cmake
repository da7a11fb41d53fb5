# End-to-end suite: the real programs under Xvfb, driven by xdotool, with
# Debian's Apache and PHP on a test medium. Uses the fixed port 8081.
lv_add_test(tst_e2e LOCK_PORT TIMEOUT 180
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tst_e2e.cpp ${CMAKE_CURRENT_SOURCE_DIR}/support/Xvfb.h)
add_dependencies(tst_e2e lorvane lorvane-console lv-peer-chatty)
