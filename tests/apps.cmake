# Real applications on the medium: editions of DokuWiki and of Adminer over
# a shipped SQLite file, made from Debian's packages by the suite (outside
# the tree, with new-edition.sh, check-edition.sh and make-medium.sh
# --edition; tests/apps/make-editions.sh), each medium run read-only with
# Apache, PHP and Qt hidden, as root and as an ordinary user, and both at
# once on their two ports (by one user: root, or an ordinary one). Not in
# sanitizer builds: the media carry the ordinary build's launcher.
if(LV_SANITIZE)
  return()
endif()
set(lv_apps_dir ${CMAKE_CURRENT_SOURCE_DIR}/apps)
set(lv_apps_media ${CMAKE_CURRENT_BINARY_DIR}/apps-media)

add_test(NAME apps_build COMMAND ${lv_apps_dir}/make-editions.sh ${lv_apps_media})
set_tests_properties(apps_build PROPERTIES
  FIXTURES_SETUP apps_media TIMEOUT 600 LABELS apps
  ENVIRONMENT "LORVANE_BUILD=${PROJECT_BINARY_DIR}")

# An ordinary user: no account needed, the medium and the run are its own.
foreach(run dokuwiki:root:0 dokuwiki:user:4711 adminer:root:0 adminer:user:4711 two-ports:root:0
            two-ports:user:4711 killed:root:0)
  string(REPLACE ":" ";" parts ${run})
  list(GET parts 0 case)
  list(GET parts 1 who)
  list(GET parts 2 uid)
  string(REPLACE "-" "_" name apps_${case}_${who})
  if((case STREQUAL "two-ports" AND who STREQUAL "root") OR case STREQUAL "killed")
    set(name apps_${case})
    string(REPLACE "-" "_" name ${name})
  endif()
  set(command ${lv_apps_dir}/apps-test.sh ${lv_apps_media} ${case} ${uid})
  if(LV_NETNS)
    add_test(NAME ${name} COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/support/netns-run.sh ${command})
  else()
    add_test(NAME ${name} COMMAND ${command})
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK apps_ports)
  endif()
  set_tests_properties(${name} PROPERTIES
    FIXTURES_REQUIRED apps_media TIMEOUT 300 SKIP_RETURN_CODE 77 LABELS apps)
endforeach()
