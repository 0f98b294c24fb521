# add_talv_library(<target> <sources>...)
#
# A hardware-access library: a loadable module named TALV.dll on every platform, exporting
# TALVEvaluate (and TALVResultConvention where it declares its results) and nothing else.
function(add_talv_library target)
  add_library(${target} MODULE ${ARGN})
  target_link_libraries(${target} PRIVATE talv_api)
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    OUTPUT_NAME TALV
    SUFFIX ".dll"
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  if(WIN32)
    return()
  endif()
  # The module name is what a process that already holds the library finds it by. Every
  # symbol it needs must come from a library it names (-z defs); it exports its entry points
  # only (the version script).
  set(exports "${PROJECT_SOURCE_DIR}/cmake/talv_exports.map")
  target_link_options(${target} PRIVATE -Wl,-soname,TALV.dll -Wl,-z,defs -Wl,--as-needed
                      "-Wl,--version-script=${exports}")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${exports}")
  # The C++ run time as the programs have it: linked in upstream, shared from libstdc++6 in a
  # distribution's packages (VELMIRA_STATIC_CXX_RUNTIME=OFF).
  if(VELMIRA_STATIC_CXX_RUNTIME)
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
endfunction()
