# The platform layer against the real OS, and the catalogue check.
lv_add_test(tst_platform SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tst_platform.cpp)
add_dependencies(tst_platform lv-peer-swapper)
