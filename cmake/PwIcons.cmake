# The build steps that make icons: pwicons (platform/console/runtime/tools) draws test
# pictures and writes the theme's pictures as the console's icons.

# pw_draw_icons(<dir> <comment> NAME:SIZE...) draws each NAME:SIZE at build time as
# <dir>/NAME_SIZE.png, a test picture of that size.
function(pw_draw_icons dir comment)
    set(outputs "")
    foreach(icon IN LISTS ARGN)
        string(REPLACE ":" "_" file ${icon})
        list(APPEND outputs ${dir}/${file}.png)
    endforeach()
    add_custom_command(OUTPUT ${outputs}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
        COMMAND pwicons --out ${dir} ${ARGN}
        DEPENDS pwicons
        COMMENT "${comment}"
        VERBATIM)
endfunction()

# The console's icons: pictures of the Tango icon theme (tango-icon-theme, public domain),
# each icon name with the theme's picture of what it names, and the snap-in's own icon.
# The theme's 16- and 32-pixel PNGs are taken as they are; the 48-pixel pictures, which it
# has only as SVG, are rendered by rsvg-convert (librsvg2-bin). pwicons writes each as an
# 8-bit RGBA PNG of its size and refuses a picture of another size.
set(PW_ICON_THEME /usr/share/icons/Tango CACHE PATH "The Tango icon theme the console's icons come from")

# pw_icon_source(NAME PICTURE SIZE) adds the icon NAME_SIZE.png, made from the theme's PNG
# of PICTURE at SIZE, else from its SVG rendered at SIZE; the configure fails when the theme
# has neither.
macro(pw_icon_source name picture size)
    set(icon_png ${PW_ICON_THEME}/${size}x${size}/${picture}.png)
    set(icon_svg ${PW_ICON_THEME}/scalable/${picture}.svg)
    if(EXISTS ${icon_png})
        list(APPEND icon_inputs ${icon_png})
        list(APPEND icon_args ${name}:${size}=${icon_png})
    elseif(EXISTS ${icon_svg})
        if(NOT RSVG_CONVERT)
            message(FATAL_ERROR "The console's ${size}-pixel icons are rendered from the Tango "
                "icon theme's SVG pictures by rsvg-convert, which is not installed: install "
                "librsvg2-bin (scripts/setup does).")
        endif()
        set(icon_rendered ${icon_dir}/svg/${name}_${size}.png)
        list(APPEND icon_commands
            COMMAND ${RSVG_CONVERT} -w ${size} -h ${size} -o ${icon_rendered} ${icon_svg})
        list(APPEND icon_inputs ${icon_svg})
        list(APPEND icon_args ${name}:${size}=${icon_rendered})
    else()
        message(FATAL_ERROR "The console's icon ${name} is the Tango icon theme's ${picture}, "
            "but neither ${icon_png} nor ${icon_svg} exists: install tango-icon-theme "
            "(scripts/setup does), or set PW_ICON_THEME to the folder of the Tango theme.")
    endif()
    list(APPEND icon_files ${icon_dir}/${name}_${size}.png)
endmacro()

# pw_add_console_icons(<dir>) makes the console's icons in <dir>: SNAPINICON_32.png and
# ICON_<name>_<size>.png for sizes 16, 32 and 48. A target that embeds them depends on
# pw_icon_files; PW_ICON_RCDATA lists them as RCDATA name and file pairs.
function(pw_add_console_icons icon_dir)
    set(icon_pictures
        SERVER places/network-server
        FOLDER places/folder
        MEDIA_PLAY actions/media-playback-start
        MEDIA_STOP actions/media-playback-stop
        MEDIA_STEP_FORWARD actions/media-skip-forward
        SERVER_NETWORK places/network-workgroup
        NODE devices/computer
        ENVIRONMENT categories/applications-internet
        ENVIRONMENT_NETWORK status/network-transmit-receive)
    set(snapin_picture apps/internet-mail)
    set(icon_commands "")
    set(icon_args "")
    set(icon_inputs "")
    set(icon_files "")
    set(icon_rcdata "")
    find_program(RSVG_CONVERT rsvg-convert)
    pw_icon_source(SNAPINICON ${snapin_picture} 32)
    while(icon_pictures)
        list(POP_FRONT icon_pictures name picture)
        foreach(size IN ITEMS 16 32 48)
            pw_icon_source(ICON_${name} ${picture} ${size})
            list(APPEND icon_rcdata ICON_${name}_${size} ${icon_dir}/ICON_${name}_${size}.png)
        endforeach()
    endwhile()
    add_custom_command(OUTPUT ${icon_files}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${icon_dir}/svg
        ${icon_commands}
        COMMAND pwicons --out ${icon_dir} ${icon_args}
        DEPENDS pwicons ${icon_inputs}
        COMMENT "Making the console's icons from the Tango icon theme"
        VERBATIM)
    add_custom_target(pw_icon_files DEPENDS ${icon_files})
    set(PW_ICON_RCDATA ${icon_rcdata} CACHE INTERNAL "The console's icons as RCDATA pairs")
endfunction()
