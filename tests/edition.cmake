# Edition folders: the suite's own built into a medium (once per test run by
# edition_build) and run on a machine without Apache, PHP and Qt; broken
# ones checked and refused. The run uses the fixed port 8081.
set(LV_EDITION_MEDIUM ${CMAKE_CURRENT_BINARY_DIR}/edition-medium)

add_test(NAME edition_build
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/medium/build-edition-medium.sh ${LV_EDITION_MEDIUM})
set_tests_properties(edition_build PROPERTIES
  FIXTURES_SETUP edition_medium
  ENVIRONMENT "LORVANE_BUILD=${PROJECT_BINARY_DIR}"
  TIMEOUT 600)

lv_add_test(tst_edition LOCK_PORT TIMEOUT 300
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tst_edition.cpp ${CMAKE_CURRENT_SOURCE_DIR}/support/Xvfb.h
          ${CMAKE_CURRENT_SOURCE_DIR}/support/MediumRun.h)
add_dependencies(tst_edition lorvane lorvane-console lv-logo-check)
target_compile_definitions(tst_edition PRIVATE LV_EDITION_MEDIUM_DIR="${LV_EDITION_MEDIUM}")
set_tests_properties(tst_edition PROPERTIES FIXTURES_REQUIRED edition_medium)
set_property(TEST tst_edition APPEND PROPERTY ENVIRONMENT "LORVANE_BUILD=${PROJECT_BINARY_DIR}")
