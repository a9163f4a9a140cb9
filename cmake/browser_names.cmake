# korvane_browser_names(TARGET PLATFORM JSON)
#
# Gives TARGET the header <platform>_browser_names.h with PLATFORM's browser names, generated
# from JSON by gen_browser_names.cmake, so the host reads titles for exactly the browsers the UI's
# classifier reads from the same file.

set(KORVANE_BROWSER_NAMES_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/gen_browser_names.cmake")

function(korvane_browser_names target platform json)
  string(TOLOWER "${platform}" lower)
  set(dir "${CMAKE_CURRENT_BINARY_DIR}/generated")
  set(header "${dir}/${lower}_browser_names.h")
  add_custom_command(
    OUTPUT "${header}"
    COMMAND "${CMAKE_COMMAND}" "-DPLATFORM=${platform}" "-DINPUT=${json}" "-DOUTPUT=${header}"
            -P "${KORVANE_BROWSER_NAMES_SCRIPT}"
    DEPENDS "${KORVANE_BROWSER_NAMES_SCRIPT}" "${json}"
    COMMENT "Generating the ${platform} browser names"
    VERBATIM)
  target_sources(${target} PRIVATE "${header}")
  target_include_directories(${target} PRIVATE "${dir}")
endfunction()
