# pw_add_resources(<target> [VERSION Key=Value...] [FILETYPE app|dll] [RCDATA NAME file ...]
#                  [RESOURCE TYPE NAME file ...])
#
# Gives a module (program or shared library) its resource table: the version resource
# (id 1) made from the Key=Value texts, e.g. VERSION FileVersion=1.0.1.17 CompanyName=Orbelund,
# one RCDATA resource per NAME and file, and one resource of TYPE (a number, or BITMAP,
# GROUP_ICON, RCDATA, MANIFEST) per TYPE, NAME and file. A NAME "#N" (quoted: # starts a
# comment in CMake) makes the numbered entry N. pwrc refuses two entries of one type with the
# same number or the same name without case. FILETYPE defaults to dll for a shared library,
# else app. Call it once per target, in the directory that defines the target; relative files
# are found from that directory's source folder. pwrc reruns when any input file changes. A
# module without this call links too, with an empty table.
function(pw_add_resources target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "FILETYPE" "VERSION;RCDATA;RESOURCE")
    if(arg_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "pw_add_resources(${target}): unknown arguments ${arg_UNPARSED_ARGUMENTS}")
    endif()
    if(NOT arg_FILETYPE)
        get_target_property(kind ${target} TYPE)
        if(kind STREQUAL "SHARED_LIBRARY" OR kind STREQUAL "MODULE_LIBRARY")
            set(arg_FILETYPE dll)
        else()
            set(arg_FILETYPE app)
        endif()
    endif()

    set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.cpp)
    set(args -o ${out} --filetype ${arg_FILETYPE})
    foreach(pair IN LISTS arg_VERSION)
        list(APPEND args --string ${pair})
    endforeach()

    # RCDATA NAME file is RESOURCE RCDATA NAME file.
    list(LENGTH arg_RCDATA n)
    math(EXPR odd "${n} % 2")
    if(odd)
        message(FATAL_ERROR "pw_add_resources(${target}): RCDATA wants pairs of NAME and file")
    endif()
    set(resources "")
    while(arg_RCDATA)
        list(POP_FRONT arg_RCDATA name file)
        list(APPEND resources RCDATA ${name} ${file})
    endwhile()
    list(LENGTH arg_RESOURCE n)
    math(EXPR rest "${n} % 3")
    if(rest)
        message(FATAL_ERROR "pw_add_resources(${target}): RESOURCE wants triples of TYPE, NAME and file")
    endif()
    list(APPEND resources ${arg_RESOURCE})

    set(inputs "")
    while(resources)
        list(POP_FRONT resources type name file)
        get_filename_component(file ${file} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
        list(APPEND args --resource ${type} ${name} ${file})
        list(APPEND inputs ${file})
    endwhile()

    add_custom_command(OUTPUT ${out}
        COMMAND pwrc ${args}
        DEPENDS pwrc ${inputs}
        COMMENT "Embedding the resources of ${target}"
        VERBATIM)
    target_sources(${target} PRIVATE ${out})
    set_source_files_properties(${out} PROPERTIES INCLUDE_DIRECTORIES ${PROJECT_SOURCE_DIR})
endfunction()
