# vorn_add_audiounit(<Name> SOURCES <files...> LIBS <targets...>)
# One loadable plug-in module "<Name>.so" in ${CMAKE_BINARY_DIR}/audiounits that
# exports only its entry function <Name>Entry (C linkage); the libraries it links are
# compiled in and hidden.
function(vorn_add_audiounit name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} MODULE ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  set(exports ${CMAKE_CURRENT_BINARY_DIR}/${name}.exports)
  file(WRITE ${exports} "{\n  global: ${name}Entry;\n  local: *;\n};\n")
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    SUFFIX ".so"
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/audiounits
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LINK_DEPENDS ${exports})
  target_link_options(${name} PRIVATE "LINKER:--version-script=${exports}" "LINKER:--exclude-libs,ALL")
  set_property(GLOBAL APPEND PROPERTY VORN_AUDIOUNIT_MODULES ${name})
endfunction()
