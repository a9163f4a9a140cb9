# Runs wayland-scanner on one protocol file (CMake script mode) and passes its output on, less
# one notice. KDE's plasma-window-management.xml lists some messages of a lower version after
# ones of a higher version, in the order their opcodes were given; the scanner says "since
# version not increasing" for each. That order is the protocol itself (reordering the file
# would renumber the opcodes), so the notice says nothing to act on here and is dropped.
# Every other line, and a failure, comes through.
#   cmake -DSCANNER=... -DMODE=client-header|private-code -DXML=... -DOUT=... -P wayland_scanner.cmake
execute_process(
  COMMAND "${SCANNER}" "${MODE}" "${XML}" "${OUT}"
  RESULT_VARIABLE result
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err)
string(REGEX REPLACE "[^\n]*: warning: since version not increasing\n?" "" err "${err}")
string(STRIP "${out}" out)
string(STRIP "${err}" err)
if(out)
  message("${out}")
endif()
if(err)
  message("${err}")
endif()
if(NOT result EQUAL 0)
  message(FATAL_ERROR "wayland-scanner ${MODE} ${XML} failed: ${result}")
endif()
