# The programs' icons, made at build time from the images in icons/: velmira_icon(NAME VARIABLE) draws
# icons/NAME.svg at 16, 24, 32, 48 and 256 pixels (rsvg-convert, librsvg) and packs the five
# into ${PROJECT_BINARY_DIR}/icons/NAME.ico (icotool, icoutils), the 256-pixel one as PNG, as
# Windows Vista and later read it, and sets VARIABLE to that file, for the resource scripts.
# Target velmira_icons makes them all.
# Neither tool writes a date into what it makes: the icons, and the programs that hold them, are
# the same on every build.
find_program(VELMIRA_RSVG_CONVERT rsvg-convert)
find_program(VELMIRA_ICOTOOL icotool)
if(NOT VELMIRA_RSVG_CONVERT OR NOT VELMIRA_ICOTOOL)
  message(FATAL_ERROR "The Windows programs' icons need rsvg-convert and icotool "
                      "(Debian: librsvg2-bin and icoutils)")
endif()

function(velmira_icon name variable)
  set(image "${PROJECT_SOURCE_DIR}/icons/${name}.svg")
  set(folder "${PROJECT_BINARY_DIR}/icons")
  set(icon "${folder}/${name}.ico")
  set(draw)
  set(pictures)
  foreach(size 16 24 32 48 256)
    set(picture "${folder}/${name}-${size}.png")
    list(APPEND draw COMMAND "${VELMIRA_RSVG_CONVERT}" -w ${size} -h ${size} -o "${picture}" "${image}")
    if(size EQUAL 256)
      list(APPEND pictures -r)
    endif()
    list(APPEND pictures "${picture}")
  endforeach()
  add_custom_command(
    OUTPUT "${icon}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${folder}"
    ${draw}
    COMMAND "${VELMIRA_ICOTOOL}" -c -o "${icon}" ${pictures}
    DEPENDS "${image}"
    COMMENT "Drawing ${name}.ico")
  set(${variable} "${icon}" PARENT_SCOPE)
  set_property(GLOBAL APPEND PROPERTY VELMIRA_ICONS "${icon}")
endfunction()

velmira_icon(velmira VELMIRA_APPLICATION_ICON)
velmira_icon(radios-on VELMIRA_RADIOS_ON_ICON)
velmira_icon(radios-off VELMIRA_RADIOS_OFF_ICON)
velmira_icon(radios-blocked VELMIRA_RADIOS_BLOCKED_ICON)
get_property(_icons GLOBAL PROPERTY VELMIRA_ICONS)
add_custom_target(velmira_icons DEPENDS ${_icons})
