# Desktop suites: Qt's German texts, what a screen reader is told, long
# messages shown whole, the medium found, the busy start, the install tree.

lv_add_test(tst_desktop SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tst_desktop.cpp)
