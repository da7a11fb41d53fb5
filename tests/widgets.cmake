# Widget suites: the entry point, the catalogue and resources, the launcher
# window up to its start button, the cache warmer and the about dialog.

foreach(suite cli catalogue window fillcache about)
  lv_add_test(tst_${suite} SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tst_${suite}.cpp)
  add_dependencies(tst_${suite} lv_widget_fixtures)
  target_compile_definitions(tst_${suite} PRIVATE LV_WIDGET_FIXTURES="${lv_widget_fixtures_bin}")
endforeach()
# These two start the real programs.
add_dependencies(tst_cli lorvane lorvane-console)
add_dependencies(tst_fillcache lorvane lorvane-console)
