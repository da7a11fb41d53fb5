# The run's lifecycle against a world that interferes: busy port, failing or
# detaching servers, children that leave the group, no pidfd (in-process,
# real Apache and PHP), and the real program ended by signals, SIGKILL and a
# lost display, twice started. All serve on 127.0.0.1:8081.
find_package(Qt6 REQUIRED COMPONENTS Network)
lv_add_test(lifecycle_window SOURCES tst_lifecycle.cpp ${lv_medium_sources} LOCK_PORT TIMEOUT 180)
target_link_libraries(lifecycle_window PRIVATE Qt6::Network)
add_dependencies(lifecycle_window lv-peer-stubborn)
lv_add_test(lifecycle_endings SOURCES tst_endings.cpp ${lv_medium_sources} ${lv_launcher_sources} LOCK_PORT TIMEOUT 300)
add_dependencies(lifecycle_endings lorvane-console lv-peer-nopidfd lv-peer-saver)
# The run broken: the medium pulled (a FUSE medium), the launcher killed or
# crashed at its start, while it runs and in its close.
lv_add_test(lifecycle_broken SOURCES tst_broken.cpp ${lv_medium_sources} ${lv_launcher_sources} support/MediumRun.h LOCK_PORT TIMEOUT 300)
add_dependencies(lifecycle_broken lorvane-console lv-peer-saver)
if(TARGET lv-peer-medium)
  add_dependencies(lifecycle_broken lv-peer-medium)
endif()
