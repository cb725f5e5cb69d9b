# Configures the source tree with some packages hidden and checks which parts it keeps:
# the gateway and the service manager need none of the console's, the tests' or the
# benchmarks' packages, a part whose packages are missing is left out with a message, and
# PW_REQUIRE_ALL turns that into an error.
# Usage: cmake -DSOURCE=<tree> -DBINARY=<scratch folder> -DCXX=<compiler> -DNINJA=<ninja>
#        -P PwCheckParts.cmake
cmake_minimum_required(VERSION 3.25)

set(failures "")

# check_case(<name> [FAILS] HIDE <package>... [ARGS <arg>...] MESSAGE <text>
#            [PRESENT <target>...] [ABSENT <target>...])
function(check_case name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "FAILS" "MESSAGE" "HIDE;ARGS;PRESENT;ABSENT")
    set(dir ${BINARY}/${name})
    file(REMOVE_RECURSE ${dir})
    set(args "")
    foreach(package IN LISTS arg_HIDE)
        list(APPEND args -DCMAKE_DISABLE_FIND_PACKAGE_${package}=ON)
    endforeach()
    execute_process(
        COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${dir} -G Ninja -DCMAKE_CXX_COMPILER=${CXX}
                -DCMAKE_MAKE_PROGRAM=${NINJA} ${args} ${arg_ARGS}
        RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    string(REGEX REPLACE "[ \n]+" " " flat "${output}")
    set(wrong "")
    if(arg_FAILS AND result EQUAL 0)
        list(APPEND wrong "the configure step succeeded")
    elseif(NOT arg_FAILS AND NOT result EQUAL 0)
        list(APPEND wrong "the configure step failed")
    endif()
    string(FIND "${flat}" "${arg_MESSAGE}" at)
    if(at EQUAL -1)
        list(APPEND wrong "no message \"${arg_MESSAGE}\"")
    endif()
    if(NOT arg_FAILS AND result EQUAL 0)
        execute_process(COMMAND ${NINJA} -C ${dir} -t targets all OUTPUT_VARIABLE targets)
        foreach(target IN LISTS arg_PRESENT arg_ABSENT)
            string(REGEX MATCH "(^|\n)([^\n]*/)?${target}: " found "${targets}")
            if(target IN_LIST arg_PRESENT AND NOT found)
                list(APPEND wrong "no target ${target}")
            elseif(target IN_LIST arg_ABSENT AND found)
                list(APPEND wrong "a target ${target}")
            endif()
        endforeach()
        # The gateway and the service manager link nothing of the console or the tests,
        # present or not.
        execute_process(COMMAND ${NINJA} -C ${dir} -t commands portwarden svcmgr
                        OUTPUT_VARIABLE commands)
        string(REGEX MATCHALL "[^ \n]+\\.(a|so)[^ \n]*|-l[^ \n]+" libraries "${commands}")
        set(foreign "")
        foreach(library IN LISTS libraries)
            get_filename_component(library ${library} NAME)
            if(library MATCHES "console|snapin|portdesk|regexpr|vcl|actctx|png|pcre|edit|httplib|json|gtest|gmock|benchmark")
                list(APPEND foreign ${library})
            endif()
        endforeach()
        if(foreign)
            list(REMOVE_DUPLICATES foreign)
            list(APPEND wrong "portwarden or svcmgr links ${foreign}")
        endif()
    endif()
    if(wrong)
        list(JOIN wrong "; " wrong)
        set(failures "${failures}\n${name}: ${wrong}\n--- its configure output:\n${output}"
            PARENT_SCOPE)
    endif()
endfunction()

check_case(run-group-only
    HIDE PNG nlohmann_json Boost PkgConfig GTest benchmark
    MESSAGE "Leaving out the console: missing libpng-dev nlohmann-json3-dev pkg-config"
    PRESENT portwarden svcmgr
    ABSENT pw_console_runtime portdesk portdesk-host service_tests bench_MailProxyBench)
check_case(console-without-googletest
    HIDE GTest
    MESSAGE "Leaving out the tests: missing libgtest-dev libgmock-dev"
    PRESENT portwarden svcmgr portdesk portdesk-host
    ABSENT service_tests bench_MailProxyBench)
check_case(everything-required FAILS
    HIDE PNG
    ARGS -DPW_REQUIRE_ALL=ON
    MESSAGE "Cannot build the console: missing libpng-dev")

file(REMOVE_RECURSE ${BINARY})
if(failures)
    message(FATAL_ERROR "${failures}")
endif()
