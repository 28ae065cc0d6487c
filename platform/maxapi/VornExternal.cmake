# vorn_add_external(<class name> SOURCES <files...> LIBS <targets...>)
# Builds the external as a loadable module "<class name>.so" (no prefix) in
# ${CMAKE_BINARY_DIR}/externals (VORN_EXTERNALS_DIR), the folder vornhost
# searches by default. Only ext_main is exported (define it with
# VORN_EXT_MAIN); everything else, the libraries compiled in included, stays
# hidden. The target is named ext_<class name as a C identifier>, e.g.
# ext_vorn_pan_ for vorn.pan~.
# TEST: a module the tests load, built in the calling folder's "externals"
# and left out of the user's externals and the install.
find_package(Threads REQUIRED)
set(VORN_EXTERNALS_DIR ${CMAKE_BINARY_DIR}/externals CACHE INTERNAL "Folder of the built externals")

function(vorn_add_external class_name)
  cmake_parse_arguments(ARG "TEST" "" "SOURCES;LIBS" ${ARGN})
  string(MAKE_C_IDENTIFIER "ext_${class_name}" target)
  add_library(${target} MODULE ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} vorn_maxapi)
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    OUTPUT_NAME "${class_name}"
    SUFFIX ".so"
    CXX_VISIBILITY_PRESET hidden
    C_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LIBRARY_OUTPUT_DIRECTORY ${VORN_EXTERNALS_DIR})
  # Static libraries compiled in must not leak their symbols either.
  target_link_options(${target} PRIVATE "LINKER:--exclude-libs,ALL")
  if(ARG_TEST)
    set_target_properties(${target} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/externals)
    return()
  endif()
  set_property(GLOBAL APPEND PROPERTY VORN_EXTERNAL_TARGETS ${target})
  # Installed beside the host library's folder (lib/vorn/externals).
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/..")
  install(TARGETS ${target} LIBRARY DESTINATION ${VORN_INSTALL_EXTERNALS_DIR})
endfunction()
