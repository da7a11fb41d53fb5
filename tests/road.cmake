# The user's road with a real browser: the launcher, the medium's browser
# start script and Debian's chromium under Xvfb, driven by xdotool, with
# Debian's Apache and PHP on a test medium. Uses the fixed port 8081.
lv_add_test(tst_road LOCK_PORT TIMEOUT 600
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tst_road.cpp ${lv_launcher_sources})
add_dependencies(tst_road lorvane-console)
