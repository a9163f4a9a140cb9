# Cross build for 64-bit Windows with Debian's mingw-w64.
#
# The posix thread model is required: the win32 variant of GCC 12 has no std::thread or
# std::mutex, which the sampler uses. Everything is linked statically so that the programs run
# without the toolchain's runtime DLLs beside them. The Unicode entry point (-municode) and the
# GUI subsystem (-mwindows) are link options of the programs that have wWinMain (see
# src/platform/windows/win32.cmake): set here, they would break CMake's own compiler checks,
# whose test programs have a plain main.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KORVANE_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KORVANE_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KORVANE_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${KORVANE_MINGW_TRIPLE}-windres)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Libraries and packages come only from the mingw sysroot, programs from the build machine.
# Header-only packages from the build machine (nlohmann-json) are staged below.
set(CMAKE_FIND_ROOT_PATH /usr/${KORVANE_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Debian installs nlohmann-json once, for the build machine, with a package config that points
# at /usr/include. Putting /usr/include on the cross compiler's path would let glibc's headers
# shadow mingw's, so the package is staged in a folder of its own: its config files copied (so
# that they compute their prefix from the staged location) and its header folder linked. That
# folder then joins the find root, and find_package(nlohmann_json) works unchanged.
set(KORVANE_HOST_JSON_CONFIG /usr/share/cmake/nlohmann_json)
if(EXISTS ${KORVANE_HOST_JSON_CONFIG}/nlohmann_jsonConfig.cmake AND EXISTS /usr/include/nlohmann)
  set(KORVANE_STAGED_HEADERS ${CMAKE_BINARY_DIR}/host-header-packages)
  if(NOT EXISTS ${KORVANE_STAGED_HEADERS}/include/nlohmann)
    file(MAKE_DIRECTORY ${KORVANE_STAGED_HEADERS}/include ${KORVANE_STAGED_HEADERS}/share/cmake)
    file(COPY ${KORVANE_HOST_JSON_CONFIG} DESTINATION ${KORVANE_STAGED_HEADERS}/share/cmake)
    file(CREATE_LINK /usr/include/nlohmann ${KORVANE_STAGED_HEADERS}/include/nlohmann SYMBOLIC)
  endif()
  list(APPEND CMAKE_FIND_ROOT_PATH ${KORVANE_STAGED_HEADERS})
endif()
