# The packages of the build, each found once here, and the parts they decide.
#
# The gateway (portwarden) and the service manager (svcmgr) need only Threads and pugixml
# (scripts/setup run). The console (platform/console, snapin/, portdesk/), the tests and the
# benchmarks need more (scripts/setup console, scripts/setup test). A part whose packages
# are missing is left out, and the configure step says so; with PW_REQUIRE_ALL (scripts/test
# sets it) it fails instead, naming the Debian packages to install.
option(PW_REQUIRE_ALL "Fail when a part would be left out for want of its packages" OFF)

find_package(Threads REQUIRED)
find_package(pugixml REQUIRED)

# The console: PNG pictures (bitmaps, icons), forms and windows as JSON, and through
# pkg-config the regular expressions of the field validators and the line editor of the
# terminal; the web console's HTTP server and sockets (Boost.Beast and Boost.Asio, headers
# only).
find_package(PNG QUIET)
find_package(nlohmann_json 3 QUIET)
find_package(Boost 1.74 QUIET)
find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
    pkg_check_modules(PCRE2 QUIET IMPORTED_TARGET libpcre2-8)
    pkg_check_modules(LIBEDIT QUIET IMPORTED_TARGET libedit)
endif()
if(PW_BUILD_TESTS OR PW_BUILD_BENCH)
    # The benchmarks use the tests' fixtures, and so GoogleTest's headers.
    find_package(GTest QUIET)
endif()
if(PW_BUILD_BENCH)
    find_package(benchmark QUIET)
endif()

# pw_part(<variable> <what> [<found variable>:<Debian package>]...): sets <variable> TRUE
# when every found variable is true; otherwise FALSE, with a message naming the packages
# missing (an error under PW_REQUIRE_ALL).
function(pw_part variable what)
    set(missing "")
    foreach(pair IN LISTS ARGN)
        string(REPLACE ":" ";" pair "${pair}")
        list(GET pair 0 found)
        list(GET pair 1 package)
        if(NOT ${found})
            list(APPEND missing ${package})
        endif()
    endforeach()
    if(missing)
        list(JOIN missing " " missing)
        if(PW_REQUIRE_ALL)
            message(FATAL_ERROR "Cannot build ${what}: missing ${missing} "
                                "(scripts/setup test installs them)")
        endif()
        message(STATUS "Leaving out ${what}: missing ${missing}")
        set(${variable} FALSE PARENT_SCOPE)
    else()
        set(${variable} TRUE PARENT_SCOPE)
    endif()
endfunction()

pw_part(PW_WITH_CONSOLE "the console" PNG_FOUND:libpng-dev nlohmann_json_FOUND:nlohmann-json3-dev
        PKG_CONFIG_FOUND:pkg-config PCRE2_FOUND:libpcre2-dev LIBEDIT_FOUND:libedit-dev
        Boost_FOUND:libboost-dev)
set(PW_WITH_TESTS FALSE)
if(PW_BUILD_TESTS)
    set(gmock_found FALSE)
    if(TARGET GTest::gmock)
        set(gmock_found TRUE)
    endif()
    pw_part(PW_WITH_TESTS "the tests" GTest_FOUND:libgtest-dev gmock_found:libgmock-dev)
    # They cover the console too.
    if(PW_WITH_TESTS AND NOT PW_WITH_CONSOLE)
        message(STATUS "Leaving out the tests with the console")
        set(PW_WITH_TESTS FALSE)
    endif()
endif()
set(PW_WITH_BENCH FALSE)
if(PW_BUILD_BENCH)
    pw_part(PW_WITH_BENCH "the benchmarks" benchmark_FOUND:libbenchmark-dev
            GTest_FOUND:libgtest-dev)
endif()
