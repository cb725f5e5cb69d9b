# cmake -DFILE=<module> -DNM=<nm> -P CheckExports.cmake: fails unless the module's dynamic
# symbol table defines exactly DllCanUnloadNow, DllGetClassObject, DllRegisterServer and
# DllUnregisterServer.
execute_process(COMMAND ${NM} -D --defined-only ${FILE}
    OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${FILE}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${listing}")
set(names "")
foreach(line IN LISTS lines)
    string(REGEX REPLACE "^.* " "" name "${line}")
    list(APPEND names ${name})
endforeach()
list(SORT names)
set(want DllCanUnloadNow DllGetClassObject DllRegisterServer DllUnregisterServer)
if(NOT names STREQUAL want)
    message(FATAL_ERROR "${FILE} exports ${names}, want exactly ${want}")
endif()
message(STATUS "exports: ${names}")
