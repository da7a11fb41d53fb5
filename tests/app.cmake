# The medium's demo application (medium/demo-app) served by Debian's Apache
# with mod_php on 127.0.0.1:8081, its database built from this machine's
# packages; screenshots of its pages with headless chromium.
lv_add_test(app_demo SOURCES tst_app.cpp LOCK_PORT TIMEOUT 300)
