# The setup's test under Wine (label `wine`, run by scripts/test-windows after the setup is
# built): tests/packaging/windows/setup_checks.cpp installs, drives and uninstalls the companion
# in the build's Wine prefix. It shares the prefix's start-at-login values with
# registry_checks, hence the lock.

add_executable(setup_checks "${PROJECT_SOURCE_DIR}/tests/packaging/windows/setup_checks.cpp")
target_link_libraries(setup_checks PRIVATE korvane_wine_test_support version ole32 uuid
                      korvane_warnings)
target_link_options(setup_checks PRIVATE -municode)
if(NOT KORVANE_WINE)
  return()
endif()
add_test(NAME windows_setup_checks
         COMMAND "${KORVANE_WINE}" $<TARGET_FILE:setup_checks> "${KORVANE_SETUP}"
                 $<TARGET_FILE_DIR:korvane>)
set_tests_properties(windows_setup_checks PROPERTIES
  ENVIRONMENT "WINEPREFIX=${KORVANE_WINE_PREFIX};WINEDEBUG=-all;WINEDLLOVERRIDES=mscoree,mshtml="
  TIMEOUT 300
  LABELS wine
  # The installed korvane.exe makes the site pipe, which the pipe checks make too.
  RESOURCE_LOCK "wine_start_at_login;wine_site_pipe")

# The browser extension's bridge as the setup registers it and the uninstaller removes it. It
# installs into the same folder as setup_checks, hence the same lock.
add_executable(site_setup_checks "${PROJECT_SOURCE_DIR}/tests/packaging/windows/site_setup_checks.cpp")
target_link_libraries(site_setup_checks PRIVATE korvane_wine_test_support ole32 uuid korvane_warnings)
target_link_options(site_setup_checks PRIVATE -municode)
add_test(NAME windows_site_setup_checks
         COMMAND "${KORVANE_WINE}" $<TARGET_FILE:site_setup_checks> "${KORVANE_SETUP}")
set_tests_properties(windows_site_setup_checks PROPERTIES
  ENVIRONMENT "WINEPREFIX=${KORVANE_WINE_PREFIX};WINEDEBUG=-all;WINEDLLOVERRIDES=mscoree,mshtml="
  TIMEOUT 300
  LABELS wine
  RESOURCE_LOCK wine_start_at_login)
