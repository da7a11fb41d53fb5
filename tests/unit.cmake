# Unit suites: the launcher's rules that need no window.
find_package(Qt6 REQUIRED COMPONENTS Network)

lv_add_test(tst_rules SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tst_rules.cpp)
target_link_libraries(tst_rules PRIVATE Qt6::Network)

lv_add_test(tst_scratch SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tst_scratch.cpp)

lv_add_test(tst_environment SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tst_environment.cpp)
