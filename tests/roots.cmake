# The real medium on other systems: minimal Debian 11, 12 and 13 root file
# systems (tests/roots/make-root.sh, kept in /var/cache/lorvane), in each the
# whole road as root and as an ordinary user, and roots that lack a library
# the host must give. One test a case, so each system's result shows alone.
# The medium is the one of the medium suites (medium_build). Not in
# sanitizer builds: the medium is the ordinary build's.
if(LV_SANITIZE)
  return()
endif()
if(NOT DEFINED LV_REAL_MEDIUM)
  message(FATAL_ERROR "tests/roots.cmake needs LV_REAL_MEDIUM of tests/medium.cmake")
endif()

set(lv_roots_dir ${CMAKE_CURRENT_SOURCE_DIR}/roots)
set(lv_root_variants_bullseye desktop no-egl)
set(lv_root_variants_bookworm desktop no-egl no-xcb)
set(lv_root_variants_trixie desktop)

foreach(suite bullseye bookworm trixie)
  # Built once per machine; taken from the cache after that.
  add_test(NAME roots_make_${suite}
           COMMAND ${lv_roots_dir}/make-root.sh ${suite} ${lv_root_variants_${suite}})
  set_tests_properties(roots_make_${suite} PROPERTIES
    FIXTURES_SETUP roots_${suite} TIMEOUT 1800 SKIP_RETURN_CODE 77 LABELS roots)
  foreach(user root lvuser)
    add_test(NAME roots_${suite}_${user}
             COMMAND ${lv_roots_dir}/roots-test.sh road ${suite} ${user} ${LV_REAL_MEDIUM})
    set_tests_properties(roots_${suite}_${user} PROPERTIES
      FIXTURES_REQUIRED "real_medium;roots_${suite}" TIMEOUT 300 SKIP_RETURN_CODE 77 LABELS roots)
  endforeach()
endforeach()

# The road with a real browser of the root's own, as root and as a user, and
# the root's whole file system after it: chromium and Firefox ESR on the
# oldest and the newest Debian, with the system's font cache missing.
foreach(suite bullseye trixie)
  foreach(browser chromium firefox-esr)
    string(REPLACE "-" "_" b ${browser})
    add_test(NAME roots_make_${suite}_${b}
             COMMAND ${lv_roots_dir}/make-browser-root.sh ${suite} ${browser})
    set_tests_properties(roots_make_${suite}_${b} PROPERTIES
      FIXTURES_REQUIRED roots_${suite} FIXTURES_SETUP roots_${suite}_${b}
      TIMEOUT 1800 SKIP_RETURN_CODE 77 LABELS roots)
    foreach(user root lvuser)
      add_test(NAME roots_${suite}_${b}_${user}
               COMMAND ${lv_roots_dir}/roots-test.sh browser ${suite} ${browser} ${user}
                       ${LV_REAL_MEDIUM})
      set_tests_properties(roots_${suite}_${b}_${user} PROPERTIES
        FIXTURES_REQUIRED "real_medium;roots_${suite}_${b}" TIMEOUT 300 SKIP_RETURN_CODE 77
        LABELS roots)
    endforeach()
  endforeach()
endforeach()

# Firefox ESR 115 with a read-only home would show only "Profile Missing".
add_test(NAME roots_bullseye_firefox_esr_lvuser_readonly_home
         COMMAND ${lv_roots_dir}/roots-test.sh browser bullseye firefox-esr lvuser
                 ${LV_REAL_MEDIUM} readonly-home)
set_tests_properties(roots_bullseye_firefox_esr_lvuser_readonly_home PROPERTIES
  FIXTURES_REQUIRED "real_medium;roots_bullseye_firefox_esr" TIMEOUT 300 SKIP_RETURN_CODE 77
  LABELS roots)

foreach(suite_case bullseye:no-egl:libEGL.so.1 bookworm:no-egl:libEGL.so.1 bookworm:no-xcb:libxcb.so.1)
  string(REPLACE ":" ";" parts ${suite_case})
  list(GET parts 0 suite)
  list(GET parts 1 variant)
  list(GET parts 2 lib)
  string(REPLACE "-" "_" name roots_${suite}_${variant})
  add_test(NAME ${name}
           COMMAND ${lv_roots_dir}/roots-test.sh missing ${suite} ${variant} ${lib} ${LV_REAL_MEDIUM})
  set_tests_properties(${name} PROPERTIES
    FIXTURES_REQUIRED "real_medium;roots_${suite}" TIMEOUT 300 SKIP_RETURN_CODE 77 LABELS roots)
endforeach()

# A user's environment that would break the medium (a scan directory and
# PHPRC that prepend to every page, a false Qt on LD_LIBRARY_PATH, a false
# plugin on QT_PLUGIN_PATH, QT_QPA_PLATFORM=wayland under X), as root on a
# system whose runtime the medium uses; no fonts at all, as a user: the
# window's text is read back. All roads run without the system's font cache.
foreach(case hostile:bookworm:root no-fonts:bullseye:lvuser)
  string(REPLACE ":" ";" parts ${case})
  list(GET parts 0 kind)
  list(GET parts 1 suite)
  list(GET parts 2 user)
  string(REPLACE "-" "_" name roots_${suite}_${kind})
  add_test(NAME ${name}
           COMMAND ${lv_roots_dir}/roots-test.sh ${kind} ${suite} ${user} ${LV_REAL_MEDIUM})
  set_tests_properties(${name} PROPERTIES
    FIXTURES_REQUIRED "real_medium;roots_${suite}" TIMEOUT 300 SKIP_RETURN_CODE 77 LABELS roots)
endforeach()
