# pw_glob_sources(<var> <dir>...): the .cpp files of each folder, re-globbed
# at build time so that a new unit needs no edit of the build files.
function(pw_glob_sources var)
    set(result "")
    foreach(dir IN LISTS ARGN)
        file(GLOB found CONFIGURE_DEPENDS ${dir}/*.cpp)
        list(APPEND result ${found})
    endforeach()
    list(SORT result)
    set(${var} ${result} PARENT_SCOPE)
endfunction()

# pw_add_library(<name> <sources>...): a static library, or an interface
# library while its folder has no sources yet.
function(pw_add_library name)
    if(ARGN)
        add_library(${name} STATIC ${ARGN})
        target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
    else()
        add_library(${name} INTERFACE)
        target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR})
    endif()
endfunction()

# pw_link(<name> <libs>...): public link that works for both kinds above.
function(pw_link name)
    get_target_property(kind ${name} TYPE)
    if(kind STREQUAL "INTERFACE_LIBRARY")
        target_link_libraries(${name} INTERFACE ${ARGN})
    else()
        target_link_libraries(${name} PUBLIC ${ARGN})
    endif()
endfunction()
