# Writes one platform's browser names, whose window titles its sampling pass reads (executable
# names, then on Linux Flatpak ids), from the data file the UI's classifier reads too. Script mode
# (cmake -P), like the Unicode tables, so any build can run it.
#   -DPLATFORM=<Linux|Windows>: the tables are k<PLATFORM>BrowserAppIds and k<PLATFORM>BrowserOfAppId
#   -DINPUT=<data/linux-browsers.json or data/windows-browsers.json>
#   -DOUTPUT=<generated header>
cmake_minimum_required(VERSION 3.25)

file(READ "${INPUT}" json)
string(JSON browsers ERROR_VARIABLE error GET "${json}" browsers)
if(NOT PLATFORM MATCHES "^(Linux|Windows)$")
  message(FATAL_ERROR "PLATFORM must be Linux or Windows, not '${PLATFORM}'")
endif()
if(error)
  message(FATAL_ERROR "${INPUT}: no \"browsers\" object (${error})")
endif()
string(JSON browser_count LENGTH "${browsers}")
if(browser_count EQUAL 0)
  message(FATAL_ERROR "${INPUT}: no browsers")
endif()

set(names "")
set(entries "")
set(browser_entries "")
math(EXPR last "${browser_count} - 1")
foreach(i RANGE ${last})
  string(JSON browser MEMBER "${browsers}" ${i})
  string(JSON executables GET "${browsers}" "${browser}")
  string(JSON executable_count LENGTH "${executables}")
  if(executable_count EQUAL 0)
    message(FATAL_ERROR "${INPUT}: ${browser} has no executable names")
  endif()
  math(EXPR last_executable "${executable_count} - 1")
  foreach(j RANGE ${last_executable})
    string(JSON name GET "${executables}" ${j})
    # The names meet lower-cased file names and go into C++ string literals unescaped.
    if(NOT name MATCHES "^[a-z0-9._+-]+$")
      message(FATAL_ERROR "${INPUT}: \"${name}\" (${browser}) is not a lower-case file name")
    endif()
    if(name IN_LIST names)
      message(FATAL_ERROR "${INPUT}: \"${name}\" is listed twice")
    endif()
    list(APPEND names "${name}")
    set(browser_of_${name} "${browser}")
    string(APPEND entries "    \"${name}\",  // ${browser}\n")
    string(APPEND browser_entries "    \"${browser}\",\n")
  endforeach()
endforeach()

# Flatpak ids are optional; each stands for an executable name listed above.
string(JSON flatpak_ids ERROR_VARIABLE error GET "${json}" flatpakIds)
if(NOT error)
  string(JSON flatpak_count LENGTH "${flatpak_ids}")
  if(flatpak_count GREATER 0)
    math(EXPR last_flatpak "${flatpak_count} - 1")
    foreach(i RANGE ${last_flatpak})
      string(JSON id MEMBER "${flatpak_ids}" ${i})
      string(JSON executable GET "${flatpak_ids}" "${id}")
      if(NOT id MATCHES "^[a-z0-9._+-]+$")
        message(FATAL_ERROR "${INPUT}: Flatpak id \"${id}\" is not lower-case")
      endif()
      if(NOT executable IN_LIST names)
        message(FATAL_ERROR "${INPUT}: Flatpak id ${id} stands for \"${executable}\", no browser")
      endif()
      if(id IN_LIST names)
        message(FATAL_ERROR "${INPUT}: \"${id}\" is listed twice")
      endif()
      list(APPEND names "${id}")
      string(APPEND entries "    \"${id}\",  // Flatpak: ${executable}\n")
      string(APPEND browser_entries "    \"${browser_of_${executable}}\",\n")
    endforeach()
  endif()
endif()
list(LENGTH names count)

get_filename_component(input_name "${INPUT}" NAME)
file(CONFIGURE OUTPUT "${OUTPUT}" @ONLY CONTENT
"// Generated from data/@input_name@ by gen_browser_names.cmake; edit the data file.
#pragma once

#include <array>
#include <string_view>

namespace korvane {

inline constexpr std::array<std::string_view, @count@> k@PLATFORM@BrowserAppIds{
@entries@};

// The browser each of k@PLATFORM@BrowserAppIds is, by the same index: the data file's name for it.
inline constexpr std::array<std::string_view, @count@> k@PLATFORM@BrowserOfAppId{
@browser_entries@};

}  // namespace korvane
")
