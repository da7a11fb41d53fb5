# Desktop suites: Qt's German texts, what a screen reader is told, long
# messages shown whole, the medium found, the busy start, the install tree.

lv_add_test(tst_desktop SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tst_desktop.cpp)

# The start sequence's busy feedback, on every way out of it, with the real
# Apache and PHP of the test medium.
lv_add_test(tst_busy SOURCES tst_busy.cpp support/Medium.cpp support/Medium.h LOCK_PORT TIMEOUT 120)
