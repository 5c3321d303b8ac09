# Lays the Windows test kit out in STAGE/NAME and packs it into ZIP (tests/kit/CMakeLists.txt).
# PLACES: one "folder|built file" line per program; APP: the application tree; CA: the bundle.
set(root "${STAGE}/${NAME}")
file(REMOVE_RECURSE "${STAGE}")
# Read as UTF-8: file(STRINGS) otherwise ends a line at the first byte above ASCII, and the
# build's own path may hold an accent.
file(STRINGS "${PLACES}" places ENCODING UTF-8)
foreach(place IN LISTS places)
  string(REPLACE "|" ";" parts "${place}")
  list(GET parts 0 folder)
  list(GET parts 1 file)
  file(COPY "${file}" DESTINATION "${root}/${folder}")
endforeach()
file(COPY "${APP}/" DESTINATION "${root}/datos/app")
file(COPY "${CA}" DESTINATION "${root}/datos")
# cmd.exe reads a script in the console's code page, with CR LF line ends: ASCII only.
string(JOIN "\r\n" entry
  "@echo off"
  "rem Runs Quilvera Do's tests and benchmarks natively; JUnit reports go to resultados\\."
  "rem   ejecutar-pruebas.cmd [--no-bench] [PROGRAM...]"
  "\"%~dp0pruebas\\ejecutar-pruebas.exe\" %*"
  "exit /b %ERRORLEVEL%"
  "")
file(WRITE "${root}/ejecutar-pruebas.cmd" "${entry}")
file(REMOVE "${ZIP}")
execute_process(COMMAND "${CMAKE_COMMAND}" -E tar cf "${ZIP}" --format=zip --mtime=2026-01-01 -- "${NAME}"
  WORKING_DIRECTORY "${STAGE}" RESULT_VARIABLE packed)
if(NOT packed EQUAL 0)
  message(FATAL_ERROR "could not pack ${ZIP}")
endif()
