# What other programs on the machine do to the real launcher: a port held
# without answer, a FIFO logo, a squatted instance place, silent knockers, a
# window destroyed from outside, damaged catalogues. Serves on 127.0.0.1:8081.
lv_add_test(lifecycle_intrusions SOURCES tst_intrusions.cpp ${lv_medium_sources} ${lv_launcher_sources} support/QmDamage.h
            LOCK_PORT TIMEOUT 300)
add_dependencies(lifecycle_intrusions lorvane-console lv_widget_fixtures)
target_compile_definitions(lifecycle_intrusions PRIVATE LV_WIDGET_FIXTURES="${lv_widget_fixtures_bin}")
