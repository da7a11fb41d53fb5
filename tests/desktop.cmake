# Desktop suites: Qt's German texts, what a screen reader is told, long
# messages shown whole, the medium found, the busy start, the install tree.

lv_add_test(tst_desktop SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tst_desktop.cpp)

if(UNIX)
  # The start sequence's busy feedback, on every way out of it, with the real
  # Apache and PHP of the test medium.
  lv_add_test(tst_busy SOURCES tst_busy.cpp support/Medium.cpp support/Medium.h LOCK_PORT TIMEOUT 120)

  # The install tree: validated desktop entry and metainfo, the icons, and the
  # menu's command finding a mounted medium.
  add_test(NAME install_tree COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/install-check.sh ${PROJECT_BINARY_DIR})
  set_tests_properties(install_tree PROPERTIES TIMEOUT 120)

  # The real program read through AT-SPI, as a screen reader reads it.
  add_test(NAME accessibility_tree COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/a11y-check.sh ${PROJECT_BINARY_DIR})
  set_tests_properties(accessibility_tree PROPERTIES TIMEOUT 120)
endif()
