# The start button's whole road against the real Apache httpd and PHP of a
# test medium (tests/medium/make-medium.sh). Every suite here serves on
# 127.0.0.1:8081.
set(lv_medium_sources support/Medium.cpp support/Medium.h)

lv_add_test(integration_run SOURCES tst_run.cpp ${lv_medium_sources} LOCK_PORT TIMEOUT 120)
lv_add_test(integration_failures SOURCES tst_failures.cpp ${lv_medium_sources} support/StartFailures.h LOCK_PORT TIMEOUT 120)
lv_add_test(integration_attacks SOURCES tst_attacks.cpp ${lv_medium_sources} LOCK_PORT TIMEOUT 120)
add_dependencies(integration_attacks lv-peer-exit lv-peer-forker lv-peer-stubborn lv-peer-browser-exit lv-peer-swapper)
lv_add_test(integration_peers SOURCES tst_peers.cpp ${lv_medium_sources} LOCK_PORT TIMEOUT 120)
add_dependencies(integration_peers lv-peer-exit lv-peer-forker lv-peer-stubborn lv-peer-browser-exit)
# The console program's trace along every road: scratch choice, start, close,
# removal retries, session sweep.
lv_add_test(integration_trace SOURCES tst_trace.cpp ${lv_medium_sources} LOCK_PORT TIMEOUT 120)
add_dependencies(integration_trace lv-peer-forker)
# The run without a window: each failure of the start and the supervision,
# the error it reports and the window's message for it; the close's steps.
lv_add_test(integration_sequence SOURCES tst_sequence.cpp ${lv_medium_sources} support/StartFailures.h LOCK_PORT TIMEOUT 180)
add_dependencies(integration_sequence lv-peer-exit lv-peer-forker lv-peer-browser-exit)
