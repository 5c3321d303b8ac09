cmake_minimum_required(VERSION 3.25)
# Fails unless EXE is a 64-bit Windows GUI program that imports only the DLLs that Windows
# always loads from its own directory (known DLLs), whatever lies beside the program. Every
# other system DLL (user32, shell32, winhttp, bcrypt, crypt32, ...) is loaded by name from
# the system directory when first needed. And the program restricts the search of the DLLs
# that Windows' own DLLs load on demand to the system directory: SetDefaultDllDirectories is
# called as its entry begins (common/base/win/program_start.h), so it must be among the imports.
# Nor may it carry the crash points' trigger.
execute_process(COMMAND "${OBJDUMP}" -p "${EXE}" OUTPUT_VARIABLE dump RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "objdump could not read ${EXE}")
endif()
if(NOT dump MATCHES "file format pei-x86-64")
  message(FATAL_ERROR "${EXE} is not an x86-64 Windows executable")
endif()
if(NOT dump MATCHES "\nSubsystem[ \t]+00000002")
  message(FATAL_ERROR "${EXE} is not a Windows GUI program")
endif()
set(system_dlls kernel32.dll msvcrt.dll advapi32.dll ole32.dll ws2_32.dll)
string(REGEX MATCHALL "DLL Name: [^\n]+" lines "${dump}")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "DLL Name: " "" dll "${line}")
  string(STRIP "${dll}" dll)
  string(TOLOWER "${dll}" dll)
  if(NOT dll IN_LIST system_dlls)
    message(FATAL_ERROR "${EXE} imports ${dll}: load it from the system directory when needed")
  endif()
  message(STATUS "imports ${dll}")
endforeach()
if(NOT dump MATCHES "[ \t]SetDefaultDllDirectories\n")
  message(FATAL_ERROR "${EXE} does not call SetDefaultDllDirectories")
endif()

# The trigger of the crash points lives only in the tests' own build of the installer: a
# published program never ends itself at one, whatever its environment says.
file(STRINGS "${EXE}" trigger REGEX "QD_CRASH_POINT")
if(trigger)
  message(FATAL_ERROR "${EXE} reads QD_CRASH_POINT: only the crash builds of the tests (tests/e2e/crash_build.cpp) may")
endif()
