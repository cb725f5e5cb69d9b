# Runs a console host script and compares its transcript with a golden file, leaving out
# the lines that name where the snap-in module was built.
# -DHOST=portdesk-host -DSNAPIN=module -DSCRIPT=script.pdh -DGOLDEN=expected.out -DOUT=actual.out
execute_process(
    COMMAND ${HOST} --strict --sandbox --snapin ${SNAPIN} --golden ${OUT} --update-golden ${SCRIPT}
    RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${SCRIPT} failed (${result}); its transcript is ${OUT}")
endif()
file(STRINGS ${OUT} actual)
list(FILTER actual EXCLUDE REGEX "^(> load |loaded )")
file(STRINGS ${GOLDEN} expected)
if(NOT actual STREQUAL expected)
    list(LENGTH actual actualCount)
    list(LENGTH expected expectedCount)
    math(EXPR last "${actualCount} - 1")
    foreach(i RANGE ${last})
        list(GET actual ${i} a)
        set(e "(end of the golden file)")
        if(i LESS expectedCount)
            list(GET expected ${i} e)
        endif()
        if(NOT a STREQUAL e)
            math(EXPR line "${i} + 1")
            message(FATAL_ERROR "golden mismatch at line ${line}:\n  got:      ${a}\n  expected: ${e}")
        endif()
    endforeach()
    message(FATAL_ERROR "the transcript ends before the golden file (${actualCount} lines)")
endif()
