# Checks the Windows module file: its import table names only Windows system
# DLLs and it exports exactly MainEntry and PluginDataEntryFunction2.
# Run with -DOBJDUMP=... -DMODULE=...
execute_process(COMMAND ${OBJDUMP} -p ${MODULE} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "objdump failed on ${MODULE}")
endif()

string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
set(system_dlls kernel32.dll msvcrt.dll user32.dll advapi32.dll ntdll.dll ucrtbase.dll)
foreach(entry ${imports})
  string(REGEX REPLACE "DLL Name: " "" dll "${entry}")
  string(STRIP "${dll}" dll)
  string(TOLOWER "${dll}" dll_lower)
  list(FIND system_dlls "${dll_lower}" at)
  if(at EQUAL -1 AND NOT dll_lower MATCHES "^api-ms-win-")
    message(FATAL_ERROR "imports a DLL that is not part of Windows: ${dll}")
  endif()
endforeach()

# Square brackets would group list items in CMake: read the table without them.
string(REPLACE "[" "<" dump "${dump}")
string(REPLACE "]" ">" dump "${dump}")
string(REGEX MATCH "<Ordinal/Name Pointer> Table\n(([ \t]+< *[0-9]+> [^\n]+\n)*)" table "${dump}")
string(REGEX MATCHALL "> [A-Za-z_0-9@]+" entries "${CMAKE_MATCH_1}")
set(names)
foreach(entry ${entries})
  string(SUBSTRING "${entry}" 2 -1 name)
  list(APPEND names "${name}")
endforeach()
list(SORT names)
if(NOT names STREQUAL "MainEntry;PluginDataEntryFunction2")
  message(FATAL_ERROR "exports: ${names}")
endif()
