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
  install(TARGETS ${name} LIBRARY DESTINATION ${VORN_INSTALL_AUDIOUNITS_DIR})
endfunction()

set(VORN_AUDIOUNITS_DIR ${CMAKE_CURRENT_LIST_DIR})

# vorn_add_spectral_plugin(<Name>)
# A spectral plug-in folder: the module from <Name>.cpp, and its test program from
# tests/<Name>Test.cpp with the checks shared by every spectral plug-in
# (plugin_tests/); the tests run auhost on sound files and compare its parameter
# listing with tests/fixtures.
function(vorn_add_spectral_plugin name)
  vorn_add_audiounit(${name} SOURCES ${name}.cpp LIBS vorn_phasevocoder)
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  if(NOT TARGET PkgConfig::VORN_SPECTRAL_SNDFILE)
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(VORN_SPECTRAL_SNDFILE REQUIRED IMPORTED_TARGET GLOBAL sndfile)
  endif()
  string(TOLOWER ${name} tests)
  set(tests ${tests}_tests)
  vorn_add_gtest(${tests}
    SOURCES tests/${name}Test.cpp ${name}.cpp
    LIBS vorn_phasevocoder vorn_testsupport PkgConfig::VORN_SPECTRAL_SNDFILE)
  target_include_directories(${tests} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}
    ${VORN_AUDIOUNITS_DIR}/plugin_tests ${VORN_AUDIOUNITS_DIR}/phasevocoder/tests)
  add_dependencies(${tests} auhost ${name})
  target_compile_definitions(${tests} PRIVATE AUHOST_PATH="$<TARGET_FILE:auhost>"
    SPECTRAL_FIXTURES="${CMAKE_CURRENT_SOURCE_DIR}/tests/fixtures")
endfunction()
