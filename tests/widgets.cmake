# Widget suites: the entry point, the catalogue and resources, the launcher
# window up to its start button, the cache warmer and the about dialog.

# Small edition catalogues, compiled the way the shipped one is.
set(lv_widget_fixtures_src ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/widgets)
set(lv_widget_fixtures_bin ${CMAKE_CURRENT_BINARY_DIR}/fixtures/widgets)
file(MAKE_DIRECTORY ${lv_widget_fixtures_bin})
set(lv_widget_qm_files)
foreach(ts usage_only server_only empty_entry cache_list)
  set(qm ${lv_widget_fixtures_bin}/${ts}.qm)
  add_custom_command(OUTPUT ${qm}
    COMMAND $<TARGET_FILE:Qt6::lrelease> -silent ${lv_widget_fixtures_src}/${ts}.ts -qm ${qm}
    DEPENDS ${lv_widget_fixtures_src}/${ts}.ts
    VERBATIM)
  list(APPEND lv_widget_qm_files ${qm})
endforeach()
add_custom_target(lv_widget_fixtures DEPENDS ${lv_widget_qm_files})

foreach(suite cli catalogue window fillcache about)
  lv_add_test(tst_${suite} SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tst_${suite}.cpp)
  add_dependencies(tst_${suite} lv_widget_fixtures)
  target_compile_definitions(tst_${suite} PRIVATE LV_WIDGET_FIXTURES="${lv_widget_fixtures_bin}")
endforeach()
# These two start the real programs.
add_dependencies(tst_cli lorvane lorvane-console)
add_dependencies(tst_fillcache lorvane lorvane-console)
