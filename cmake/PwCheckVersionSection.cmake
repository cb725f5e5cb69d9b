# cmake -DFILE=<binary> -DOBJCOPY=<objcopy> -DKEY=<name> -DWANT=<text> -P PwCheckVersionSection.cmake
# Fails unless the version bytes that pwrc placed in the binary's .pwversion section hold the
# string KEY with the value WANT (both UTF-16, as the version resource stores them).
function(utf16_hex text out)
    string(HEX "${text}" hex)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\100" hex "${hex}")
    set(${out} ${hex} PARENT_SCOPE)
endfunction()

set(tmp "$ENV{TMPDIR}")
if(NOT tmp)
    set(tmp /tmp)
endif()
string(RANDOM LENGTH 12 tag)
set(dir ${tmp}/pwversion-${tag})
file(MAKE_DIRECTORY ${dir})
execute_process(COMMAND ${OBJCOPY} -O binary --only-section=.pwversion ${FILE} ${dir}/v.bin
    RESULT_VARIABLE rc ERROR_VARIABLE err)
if(EXISTS ${dir}/v.bin)
    file(READ ${dir}/v.bin bytes HEX)
endif()
file(REMOVE_RECURSE ${dir})
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "objcopy failed on ${FILE}: ${err}")
endif()

utf16_hex("${KEY}" key)
utf16_hex("${WANT}" value)
# The key, its terminator, padding to 4 bytes, then the value and its terminator.
if(NOT bytes MATCHES "${key}0000(0000)?${value}0000")
    message(FATAL_ERROR "${FILE} has no version string ${KEY}=\"${WANT}\"")
endif()
message(STATUS "${FILE}: ${KEY}=\"${WANT}\"")
