# The Win32 part of the Windows shell: the binding of the sampling pass, the registry, the
# Credential Manager, the window, the tray and korvane.exe with its icon, manifest and version block.

# The identity lives once, in data/identity.json (cmake/identity.cmake); the resources read it.
foreach(field PRODUCT_NAME VERSION IDENTIFIER PACKAGE_NAME DESCRIPTION)
  set(KORVANE_RC_${field} "${KORVANE_ID_${field}}")
endforeach()
if(NOT KORVANE_RC_VERSION MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
  message(FATAL_ERROR "the version '${KORVANE_RC_VERSION}' is not major.minor.patch")
endif()
set(KORVANE_RC_VERSION_COMMAS "${CMAKE_MATCH_1},${CMAKE_MATCH_2},${CMAKE_MATCH_3},0")
set(KORVANE_RC_VERSION_DOTTED "${CMAKE_MATCH_1}.${CMAKE_MATCH_2}.${CMAKE_MATCH_3}.0")
set(KORVANE_RC_ICON "${PROJECT_SOURCE_DIR}/icons/korvane.ico")
set(KORVANE_RC_TRACKING_ICON "${PROJECT_SOURCE_DIR}/icons/korvane-tracking.ico")
set(KORVANE_RC_MANIFEST "${CMAKE_CURRENT_BINARY_DIR}/korvane.manifest")
configure_file(korvane.manifest.in "${KORVANE_RC_MANIFEST}" @ONLY)
configure_file(korvane.rc.in "${CMAKE_CURRENT_BINARY_DIR}/korvane.rc" @ONLY)

add_library(korvane_windows_shell STATIC
  console_answer.cpp
  credential_manager_store.cpp
  loop_timer.cpp
  main_window.cpp
  native_notice_view.cpp
  process_facts.cpp
  tray.cpp
  win32_binding.cpp
  windows_device_environment.cpp
  windows_registry_store.cpp
  windows_sampler.cpp
  windows_shell.cpp)
target_link_libraries(korvane_windows_shell
  PUBLIC korvane_windows_logic korvane_site_windows korvane_system_windows korvane_core korvane_web
         user32 gdi32 shell32 advapi32
  PRIVATE korvane_warnings)

# The WebView2 SDK, restored by scripts/deps (dotnet restore of the project file, whose pinned
# version is read here). Without it korvane.exe shows a notice where the UI would be.
file(READ "${PROJECT_SOURCE_DIR}/cmake/webview2-sdk/webview2-sdk.csproj" korvane_sdk_project)
if(NOT korvane_sdk_project MATCHES "Include=\"Microsoft.Web.WebView2\" Version=\"([^\"]+)\"")
  message(FATAL_ERROR "cmake/webview2-sdk/webview2-sdk.csproj: no Microsoft.Web.WebView2 version")
endif()
set(KORVANE_WEBVIEW2_SDK
    "${PROJECT_SOURCE_DIR}/build/webview2-sdk/packages/microsoft.web.webview2/${CMAKE_MATCH_1}"
    CACHE PATH "The restored Microsoft.Web.WebView2 package (folder with build/native)")
set(KORVANE_WEBVIEW2_INCLUDE "${KORVANE_WEBVIEW2_SDK}/build/native/include")
set(KORVANE_WEBVIEW2_LOADER "${KORVANE_WEBVIEW2_SDK}/build/native/x64/WebView2Loader.dll")
if(EXISTS "${KORVANE_WEBVIEW2_INCLUDE}/WebView2.h" AND EXISTS "${KORVANE_WEBVIEW2_LOADER}")
  set(KORVANE_HAVE_WEBVIEW2 ON)
else()
  set(KORVANE_HAVE_WEBVIEW2 OFF)
  message(WARNING "WebView2 SDK not found at ${KORVANE_WEBVIEW2_SDK}: korvane.exe shows a notice "
                  "in place of the UI (run scripts/deps with dotnet installed)")
endif()

if(KORVANE_HAVE_WEBVIEW2)
  # The oldest runtime the SDK's interfaces need, which our own options object answers.
  file(STRINGS "${KORVANE_WEBVIEW2_INCLUDE}/WebView2EnvironmentOptions.h" korvane_target_line
       REGEX "define CORE_WEBVIEW_TARGET_PRODUCT_VERSION")
  if(NOT korvane_target_line MATCHES "L\"([0-9.]+)\"")
    message(FATAL_ERROR "WebView2EnvironmentOptions.h: no CORE_WEBVIEW_TARGET_PRODUCT_VERSION")
  endif()
  # The header for the sources that need it (a system include: its #pragma warning lines would
  # otherwise fail -Werror), never for the headers of ours.
  add_library(korvane_webview2_sdk INTERFACE)
  target_include_directories(korvane_webview2_sdk SYSTEM INTERFACE
    "${KORVANE_WEBVIEW2_INCLUDE}" "${CMAKE_CURRENT_SOURCE_DIR}/webview2_shim")
  add_library(korvane_webview2 STATIC webview2_loader.cpp webview2_view.cpp ui_scheme.cpp
    command_channel.cpp webview2_environment.cpp webview2_recovery.cpp webview2_storage_purge.cpp)
  target_compile_definitions(korvane_webview2 PRIVATE
    "KORVANE_WEBVIEW2_TARGET_VERSION=L\"${CMAKE_MATCH_1}\"")
  target_link_libraries(korvane_webview2
    PUBLIC korvane_windows_shell korvane_web ole32 shlwapi shell32 uuid
    PRIVATE korvane_webview2_sdk korvane_warnings)
endif()

include(embed_ui)
set(KORVANE_UI_DIST "${CMAKE_SOURCE_DIR}/ui/dist" CACHE PATH
    "Built UI folder that the companion embeds")

add_executable(korvane WIN32 main.cpp "${CMAKE_CURRENT_BINARY_DIR}/korvane.rc")
target_link_libraries(korvane PRIVATE korvane_windows_shell korvane_warnings)
if(KORVANE_HAVE_WEBVIEW2)
  target_sources(korvane PRIVATE webview2_factory.cpp)
  target_link_libraries(korvane PRIVATE korvane_webview2)
  # Stored, not compressed: the installer compresses the whole program, and the executable
  # then needs no inflater (see docs/developing.md for the sizes).
  korvane_embed_ui(korvane "${KORVANE_UI_DIST}" STORED)
  # Beside korvane.exe, where the program loads it from (and the installers pick it up).
  add_custom_command(TARGET korvane POST_BUILD
    COMMAND "${CMAKE_COMMAND}" -E copy_if_different "${KORVANE_WEBVIEW2_LOADER}"
            "$<TARGET_FILE_DIR:korvane>/WebView2Loader.dll"
    VERBATIM)
else()
  target_sources(korvane PRIVATE notice_view_factory.cpp)
endif()
# Release builds ship without symbols.
target_link_options(korvane PRIVATE -municode $<$<CONFIG:Release>:-s>)
set_source_files_properties("${CMAKE_CURRENT_BINARY_DIR}/korvane.rc" PROPERTIES
  OBJECT_DEPENDS "${KORVANE_RC_ICON};${KORVANE_RC_TRACKING_ICON};${KORVANE_RC_MANIFEST};${CMAKE_CURRENT_SOURCE_DIR}/resource_ids.h")
target_include_directories(korvane PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}")
