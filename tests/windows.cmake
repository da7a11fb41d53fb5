# Suites of the Windows build, run under Wine by scripts/test-windows.sh:
# those that need no Apache, and the run with small peers of our own in
# place of the server and the browser. The Linux build has suites of its own.
if(NOT WIN32)
  return()
endif()

find_package(Qt6 REQUIRED COMPONENTS Network)

# Wine hands QT_* variables to its programs only as WINEQT_*, and QTest
# under a headless Wine prints only when told to log to stderr.
set(lv_win_env
  "WINEQT_QPA_PLATFORM=offscreen"
  "WINEQT_FORCE_STDERR_LOGGING=1"
  "WINEDEBUG=-all")

# Wine shows the Unix file system as drive Z:, and a path without a drive
# would name the current drive, which a test may change.
set(lv_win_drive "Z:")

# lv_add_win_test(NAME SOURCES... [TIMEOUT s] [ARGS test functions...])
function(lv_add_win_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;ARGS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/support)
  target_link_libraries(${name} PRIVATE lvgui Qt6::Test)
  target_compile_definitions(${name} PRIVATE
    LV_SOURCE_DIR="${lv_win_drive}${PROJECT_SOURCE_DIR}"
    LV_BUILD_DIR="${lv_win_drive}${PROJECT_BINARY_DIR}"
    LV_PEERS_DIR="${lv_win_drive}${CMAKE_CURRENT_BINARY_DIR}/winpeers"
    LV_WIDGET_FIXTURES="${lv_win_drive}${lv_widget_fixtures_bin}")
  add_dependencies(${name} lv_widget_fixtures)
  # A static Qt brings only the windows platform by itself.
  qt_import_plugins(${name} INCLUDE Qt6::QOffscreenIntegrationPlugin)
  # Under Wine with the output through a file (tests/support/wine-run.sh).
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR
      "${CMAKE_CURRENT_SOURCE_DIR}/support/wine-run.sh;${CMAKE_CROSSCOMPILING_EMULATOR}")
  endif()
  add_test(NAME ${name} COMMAND ${name} ${T_ARGS})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${lv_win_env}")
  if(T_TIMEOUT)
    set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT})
  else()
    set_tests_properties(${name} PROPERTIES TIMEOUT 300)
  endif()
endfunction()

lv_add_win_test(tst_rules SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tst_rules.cpp)
target_link_libraries(tst_rules PRIVATE Qt6::Network)
foreach(suite catalogue about)
  lv_add_win_test(tst_${suite} SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tst_${suite}.cpp)
endforeach()

# The run with peers in place of the server and the browser; serves on
# 127.0.0.1:8081, so the whole Windows step runs in a network namespace.
set(LV_APACHE_WINDOWS "" CACHE PATH
  "Apache httpd for Windows built by scripts/build-apache-windows.sh (for tst_winapache)")
set(LV_PHP_WINDOWS "" CACHE PATH
  "PHP for Windows built by scripts/build-php-windows.sh (for tst_winapache's real PHP cases)")
add_subdirectory(winpeers)
lv_add_win_test(tst_winrun TIMEOUT 300 SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tst_winrun.cpp)
target_link_libraries(tst_winrun PRIVATE ws2_32)
add_dependencies(tst_winrun lv-winpeer-server lv-winpeer-browser lv-winlaunch)
set_tests_properties(tst_winrun PROPERTIES RESOURCE_LOCK port8081)

# The same road against the real Apache httpd for Windows, with a PHP
# stand-in module of our own and with the real PHP for Windows.
if(LV_APACHE_WINDOWS)
  lv_add_win_test(tst_winapache TIMEOUT 300 SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tst_winapache.cpp)
  target_link_libraries(tst_winapache PRIVATE ws2_32)
  if(LV_PHP_WINDOWS)
    set(lv_php_dir "${lv_win_drive}${LV_PHP_WINDOWS}")
  else()
    set(lv_php_dir "")
    message(STATUS "LV_PHP_WINDOWS not set: tst_winapache skips its cases with the real PHP")
  endif()
  target_compile_definitions(tst_winapache PRIVATE LV_APACHE_DIR="${lv_win_drive}${LV_APACHE_WINDOWS}"
    LV_PHP_DIR="${lv_php_dir}")
  add_dependencies(tst_winapache lv-winpeer-php lv-winpeer-browser lv-winlaunch)
  set_tests_properties(tst_winapache PROPERTIES RESOURCE_LOCK port8081)
else()
  message(STATUS "LV_APACHE_WINDOWS not set: no run against the real server (tst_winapache)")
endif()

# The programs as shipped: subsystems, icon, no DLLs of the toolchain, the
# release zip. Runs on the build machine, not under Wine.
add_test(NAME windows_programs
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/check-windows-programs.sh ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR}
          ${LV_APACHE_WINDOWS} ${LV_PHP_WINDOWS})
set_tests_properties(windows_programs PROPERTIES TIMEOUT 120)

# The trial zip with the real server and PHP as a user runs it: lorvane.exe
# under Wine on its display, the demo application searched, the browser
# restarted, the window closed, the launcher killed.
if(LV_APACHE_WINDOWS AND LV_PHP_WINDOWS)
  find_program(lv_xdotool xdotool)
  find_program(lv_curl curl)
  if(lv_xdotool AND lv_curl)
    add_test(NAME windows_demo_zip
      COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/windows-demo-zip.sh ${PROJECT_BINARY_DIR}
              ${PROJECT_SOURCE_DIR} ${LV_APACHE_WINDOWS} ${LV_PHP_WINDOWS})
    # Not beside PHP's own tests: Wine starts its processes slowly enough then
    # that the window's keys and the server's start race the suite's waits.
    set_tests_properties(windows_demo_zip PROPERTIES TIMEOUT 240 RESOURCE_LOCK "port8081;wine_busy")
  else()
    message(STATUS "no xdotool or curl: no run of the trial zip (windows_demo_zip)")
  endif()
endif()

# PHP's own tests against the php.exe built here: the fast part (fibers,
# json, PDO SQLite, SQLite3); scripts/test-php-windows.sh runs the rest.
if(LV_PHP_WINDOWS)
  add_test(NAME php_phpt_quick
    COMMAND ${CMAKE_COMMAND} -E env LV_PHP_DIR=${LV_PHP_WINDOWS}
            bash ${PROJECT_SOURCE_DIR}/scripts/test-php-windows.sh --quick --jobs 2)
  set_tests_properties(php_phpt_quick PROPERTIES TIMEOUT 600 RESOURCE_LOCK wine_busy)
endif()

# The clean-up by handles against Wine's file system. Links, other owners
# and FIFOs are made on the Linux side (tests/support/wine-host.sh), and the
# swapper that races the removal is the Linux suite's, built for this host.
find_program(lv_host_cc NAMES cc gcc NO_CMAKE_FIND_ROOT_PATH)
lv_add_win_test(tst_winfiles TIMEOUT 240 SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tst_winfiles.cpp)
if(lv_host_cc)
  set(lv_host_swapper ${CMAKE_CURRENT_BINARY_DIR}/host/lv-peer-swapper)
  add_custom_command(OUTPUT ${lv_host_swapper}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/host
    COMMAND ${lv_host_cc} -std=c11 -O2 -Wall -Wextra -DLV_PEER_LIFETIME=60
            -o ${lv_host_swapper} ${CMAKE_CURRENT_SOURCE_DIR}/peers/lv-peer-swapper.c
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/peers/lv-peer-swapper.c ${CMAKE_CURRENT_SOURCE_DIR}/peers/peer.h
    VERBATIM)
  add_custom_target(lv_host_swapper DEPENDS ${lv_host_swapper})
  add_dependencies(tst_winfiles lv_host_swapper)
else()
  message(WARNING "no C compiler for this host: tst_winfiles skips the swapper race")
endif()

# The scratch, window, cache warmer and command-line suites, the same
# sources as on Linux, with the Windows side of the test helpers.
add_library(lvtestsys_win STATIC support/Sys.cpp support/SysWin.cpp support/Sys.h)
target_include_directories(lvtestsys_win PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/support)
target_link_libraries(lvtestsys_win PUBLIC Qt6::Core PRIVATE lv_warnings lv_qt_strict psapi)
foreach(suite scratch fillcache window)
  lv_add_win_test(tst_${suite} SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tst_${suite}.cpp)
  target_link_libraries(tst_${suite} PRIVATE lvtestsys_win lv_warnings)
endforeach()
# A program with a window takes some 3 s to start and end under Wine (2 s of
# them after its last window has gone): the window runs of each program go
# beside the rest of the suite.
lv_add_win_test(tst_cli SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tst_cli.cpp
  ARGS options argv0 catalogue withoutDisplay)
target_link_libraries(tst_cli PRIVATE lvtestsys_win lv_warnings)
foreach(program lorvane-console lorvane)
  set(cases)
  foreach(row "no arguments" "a non-option word" "-h after --" "disk catalogue without title")
    list(APPEND cases "window:${program} ${row}")
  endforeach()
  if(program STREQUAL "lorvane")
    list(APPEND cases "trace:windowed")
  else()
    list(APPEND cases "trace:console")
  endif()
  add_test(NAME tst_cli_window_${program} COMMAND tst_cli ${cases})
  set_tests_properties(tst_cli_window_${program} PROPERTIES ENVIRONMENT "${lv_win_env}" TIMEOUT 300)
endforeach()
# These two start the real programs.
add_dependencies(tst_cli lorvane lorvane-console)
add_dependencies(tst_fillcache lorvane lorvane-console)
