# The real medium of scripts/make-medium.sh: built once per test run by the
# medium_build test, then checked, and run on a machine without Apache, PHP
# and Qt.
set(LV_REAL_MEDIUM ${CMAKE_CURRENT_BINARY_DIR}/real-medium)

add_test(NAME medium_build
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/medium/build-real-medium.sh ${LV_REAL_MEDIUM})
set_tests_properties(medium_build PROPERTIES
  FIXTURES_SETUP real_medium
  ENVIRONMENT "LORVANE_BUILD=${PROJECT_BINARY_DIR}"
  TIMEOUT 600)

lv_add_test(tst_checkmedium TIMEOUT 300
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tst_checkmedium.cpp)
target_compile_definitions(tst_checkmedium PRIVATE LV_REAL_MEDIUM_DIR="${LV_REAL_MEDIUM}")
set_tests_properties(tst_checkmedium PROPERTIES FIXTURES_REQUIRED real_medium)
set_property(TEST tst_checkmedium APPEND PROPERTY ENVIRONMENT "LORVANE_BUILD=${PROJECT_BINARY_DIR}")

lv_add_test(tst_medium_road LOCK_PORT TIMEOUT 300
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tst_medium_road.cpp ${CMAKE_CURRENT_SOURCE_DIR}/support/Xvfb.h)
target_compile_definitions(tst_medium_road PRIVATE LV_REAL_MEDIUM_DIR="${LV_REAL_MEDIUM}")
set_tests_properties(tst_medium_road PROPERTIES FIXTURES_REQUIRED real_medium)

# The medium's own runtime, its start's messages, stripping, and the build's
# all-or-nothing DEST.
lv_add_test(tst_medium_runtime TIMEOUT 300
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tst_medium_runtime.cpp ${CMAKE_CURRENT_SOURCE_DIR}/support/Xvfb.h)
target_compile_definitions(tst_medium_runtime PRIVATE LV_REAL_MEDIUM_DIR="${LV_REAL_MEDIUM}")
set_tests_properties(tst_medium_runtime PROPERTIES FIXTURES_REQUIRED real_medium)

# How the medium's scripts tell the user: the dialog tools in turn.
lv_add_test(tst_tell TIMEOUT 120
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tst_tell.cpp ${CMAKE_CURRENT_SOURCE_DIR}/support/Xvfb.h)

# The medium on a Wayland desktop without X (Weston headless), driven
# through AT-SPI.
add_test(NAME medium_wayland COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/wayland-check.sh ${LV_REAL_MEDIUM})
set_tests_properties(medium_wayland PROPERTIES
  FIXTURES_REQUIRED real_medium TIMEOUT 240 SKIP_RETURN_CODE 77)
