# Test programs built with the Windows toolchain and run under Wine. They print one line per
# check and exit with 0 only when every check passed. scripts/test-windows makes the Wine
# prefix and runs them on a virtual display; each test names the prefix it expects.

find_program(KORVANE_WINE wine)
if(NOT KORVANE_WINE)
  message(WARNING "wine not found: the Windows test programs are built but not registered as tests")
endif()
set(KORVANE_WINE_PREFIX "${CMAKE_BINARY_DIR}/wine-prefix" CACHE PATH
    "Private Wine prefix the Windows tests run in (made by scripts/test-windows)")

add_library(korvane_wine_test_support STATIC child_process.cpp)
target_link_libraries(korvane_wine_test_support PUBLIC korvane_windows_shell PRIVATE korvane_warnings)
target_include_directories(korvane_wine_test_support PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}"
                                                           "${PROJECT_SOURCE_DIR}/tests")

# name: test and program, NAME.cpp in the calling folder; LOCK: tests that need the foreground (or that show windows) take
# turns, since only one window can be in front.
function(korvane_wine_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "LOCK" "ARGS;LIBS")
  add_executable(${name} ${name}.cpp)
  target_link_libraries(${name} PRIVATE korvane_wine_test_support korvane_warnings ${arg_LIBS})
  # Unicode entry point (wmain); console subsystem, so the checks print to the terminal.
  target_link_options(${name} PRIVATE -municode)
  if(NOT KORVANE_WINE)
    return()
  endif()
  add_test(NAME windows_${name} COMMAND "${KORVANE_WINE}" $<TARGET_FILE:${name}> ${arg_ARGS})
  set_tests_properties(windows_${name} PROPERTIES
    ENVIRONMENT "WINEPREFIX=${KORVANE_WINE_PREFIX};WINEDEBUG=-all;WINEDLLOVERRIDES=mscoree,mshtml="
    TIMEOUT 120
    LABELS wine)
  if(arg_LOCK)
    set_tests_properties(windows_${name} PROPERTIES RESOURCE_LOCK "${arg_LOCK}")
  endif()
endfunction()

korvane_wine_test(sampling_checks LOCK wine_desktop)
korvane_wine_test(registry_checks LOCK wine_start_at_login)
korvane_wine_test(device_checks)
korvane_wine_test(credential_checks)
# A Unix path is fine here: Wine reads "/work/..." as a path on the current drive, and a test's
# working directory, the build folder, is on Z:, Wine's drive for the Unix root.
korvane_wine_test(app_checks LOCK wine_desktop ARGS $<TARGET_FILE:korvane> LIBS version)
target_compile_definitions(app_checks PRIVATE
  KORVANE_EXPECT_WEBVIEW2=$<IF:$<TARGET_EXISTS:korvane_webview2>,1,0>
  # The version the program's resources must carry, from data/identity.json.
  KORVANE_EXPECT_VERSION="${KORVANE_ID_VERSION}")

# Written when checks of this label could not be built, with which and why; absent otherwise.
set(KORVANE_WINE_LEFT_OUT "${CMAKE_BINARY_DIR}/wine-checks-left-out.txt")

# The WebView2 slot over fakes of the web view, whose stubs are generated from the SDK's header.
if(TARGET korvane_webview2)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  set(stubs_dir "${CMAKE_CURRENT_BINARY_DIR}/webview2_stubs")
  set(stubbed ICoreWebView2_19 ICoreWebView2Controller ICoreWebView2Environment5
      ICoreWebView2Settings3 ICoreWebView2WebResourceRequestedEventArgs
      ICoreWebView2WebResourceRequest ICoreWebView2WebResourceResponse
      ICoreWebView2NavigationStartingEventArgs ICoreWebView2NavigationCompletedEventArgs
      ICoreWebView2NewWindowRequestedEventArgs ICoreWebView2WebMessageReceivedEventArgs
      ICoreWebView2ProcessFailedEventArgs2 ICoreWebView2BrowserProcessExitedEventArgs
      ICoreWebView2Profile2)
  add_custom_command(
    OUTPUT "${stubs_dir}/webview2_stubs.h"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${stubs_dir}"
    COMMAND Python3::Interpreter "${CMAKE_CURRENT_SOURCE_DIR}/gen_com_stubs.py"
            "${KORVANE_WEBVIEW2_SDK}/build/native/include/WebView2.h" "${stubs_dir}/webview2_stubs.h" ${stubbed}
    DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/gen_com_stubs.py" "${KORVANE_WEBVIEW2_SDK}/build/native/include/WebView2.h"
    COMMENT "Generating stubs of the WebView2 interfaces"
    VERBATIM)
  # One target makes the stubs: a generated file listed in two targets' sources would be made
  # by each of them, and two makes at once race on it in a parallel build.
  add_custom_target(webview2_stubs DEPENDS "${stubs_dir}/webview2_stubs.h")
  # It shows a window and takes the focus, as app_checks does.
  korvane_wine_test(webview2_checks LOCK wine_desktop LIBS korvane_webview2 korvane_webview2_sdk)
  # Process failures, window states and Quit through the whole shell, over the same fakes.
  korvane_wine_test(webview2_recovery_checks LOCK wine_desktop
                    LIBS korvane_webview2 korvane_webview2_sdk)
  foreach(checks webview2_checks webview2_recovery_checks)
    add_dependencies(${checks} webview2_stubs)
    target_include_directories(${checks} SYSTEM PRIVATE "${stubs_dir}")
  endforeach()

  # Clearing the web view's storage, over fakes of the page and its profile.
  set(storage_stubs_dir "${CMAKE_CURRENT_BINARY_DIR}/webview2_storage_stubs")
  add_custom_command(
    OUTPUT "${storage_stubs_dir}/webview2_storage_stubs.h"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${storage_stubs_dir}"
    COMMAND Python3::Interpreter "${CMAKE_CURRENT_SOURCE_DIR}/gen_com_stubs.py"
            "${KORVANE_WEBVIEW2_SDK}/build/native/include/WebView2.h"
            "${storage_stubs_dir}/webview2_storage_stubs.h" ICoreWebView2_13 ICoreWebView2Profile2
    DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/gen_com_stubs.py" "${KORVANE_WEBVIEW2_SDK}/build/native/include/WebView2.h"
    COMMENT "Generating stubs of the WebView2 profile interfaces"
    VERBATIM)
  korvane_wine_test(webview2_storage_checks LIBS korvane_webview2 korvane_webview2_sdk)
  target_sources(webview2_storage_checks PRIVATE "${storage_stubs_dir}/webview2_storage_stubs.h")
  target_include_directories(webview2_storage_checks SYSTEM PRIVATE "${storage_stubs_dir}")
  file(REMOVE "${KORVANE_WINE_LEFT_OUT}")
else()
  # The checks cannot be built without the SDK's header. Each is still a test, reported as
  # skipped with the reason, and the note tells scripts/test-windows that the stage is not whole.
  set(reason "not built: no WebView2 SDK (scripts/deps restores it, which needs the .NET SDK)")
  file(WRITE "${KORVANE_WINE_LEFT_OUT}"
       "the web view checks (webview2_checks, webview2_recovery_checks, webview2_storage_checks), ${reason}\n")
  foreach(checks webview2_checks webview2_recovery_checks webview2_storage_checks)
    if(KORVANE_WINE)
      add_test(NAME windows_${checks} COMMAND "${CMAKE_COMMAND}" -E echo "${checks}: ${reason}")
      set_tests_properties(windows_${checks} PROPERTIES
        LABELS wine SKIP_REGULAR_EXPRESSION "not built: no WebView2 SDK")
    endif()
  endforeach()
endif()

# The tray with korvane.exe's own resources, so both looks have their icons.
korvane_wine_test(tray_checks LOCK wine_desktop ARGS "${PROJECT_SOURCE_DIR}/artifacts/windows"
                  LIBS gdiplus)
target_sources(tray_checks PRIVATE "${PROJECT_BINARY_DIR}/src/platform/windows/korvane.rc")
target_include_directories(tray_checks PRIVATE "${PROJECT_SOURCE_DIR}/src/platform/windows")

# Figures, not a test: the cost of one real sampling pass.
add_executable(sampling_pass_figures sampling_pass_figures.cpp)
target_link_libraries(sampling_pass_figures PRIVATE korvane_windows_shell korvane_warnings)
target_link_options(sampling_pass_figures PRIVATE -municode)
