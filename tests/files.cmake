# The platform layer against the real OS, and the catalogue check.
lv_add_test(tst_platform SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tst_platform.cpp)
add_dependencies(tst_platform lv-peer-swapper lv-peer-saver lv-peer-stubborn lv-peer-hoarder)

lv_add_test(tst_catcheck SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tst_catcheck.cpp)
add_dependencies(tst_catcheck lv_widget_fixtures)
# The edition fixtures of the widget suites (tests/widgets.cmake builds them).
target_compile_definitions(tst_catcheck PRIVATE LV_WIDGET_FIXTURES="${CMAKE_CURRENT_BINARY_DIR}/fixtures/widgets")
