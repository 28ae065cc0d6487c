# vorn_add_gtest(<name> [THREADS] [SERIAL <gtest filter>] SOURCES <files...> LIBS <targets...>)
# One GoogleTest executable, registered with ctest test by test. THREADS marks a
# test of cross-thread behaviour: scripts/test also runs it under ThreadSanitizer
# (target vorn_tsan_tests, ctest label "threads"). SERIAL names tests that ctest
# runs with no other test beside it: tests of how real-time workers keep time,
# which other tests' workers pinned to the same processors would hold up.
function(vorn_add_gtest name)
  cmake_parse_arguments(ARG "THREADS" "SERIAL" "SOURCES;LIBS" ${ARGN})
  if(VORN_FUZZ)
    # The fuzz configuration builds only the fuzzers; the target still exists so
    # that a component may add sources or libraries to it.
    add_executable(${name} EXCLUDE_FROM_ALL ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  set(labels unit)
  if(ARG_THREADS)
    set(labels threads)
    if(NOT TARGET vorn_tsan_tests)
      add_custom_target(vorn_tsan_tests)
    endif()
    add_dependencies(vorn_tsan_tests ${name})
  endif()
  set(filter "")
  if(ARG_SERIAL)
    set(filter TEST_FILTER "-${ARG_SERIAL}")
    gtest_discover_tests(${name}
      WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
      DISCOVERY_TIMEOUT 120
      TEST_FILTER "${ARG_SERIAL}"
      PROPERTIES ENVIRONMENT "VORN_BUILD_DIR=${CMAKE_BINARY_DIR}" LABELS "${labels}" RUN_SERIAL TRUE)
  endif()
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
    DISCOVERY_TIMEOUT 120
    ${filter}
    PROPERTIES ENVIRONMENT "VORN_BUILD_DIR=${CMAKE_BINARY_DIR}" LABELS "${labels}")
endfunction()

# vorn_add_fuzzer(<name> SOURCES <files...> LIBS <targets...> CORPUS <dir>[:<dir>...])
# Built only in the fuzz configuration; scripts/test runs each for a bounded time.
function(vorn_add_fuzzer name)
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  if(NOT VORN_FUZZ)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address)
  set_property(GLOBAL APPEND PROPERTY VORN_FUZZERS "${name}|${ARG_CORPUS}")
  if(NOT TARGET vorn_fuzzers)
    add_custom_target(vorn_fuzzers)
  endif()
  add_dependencies(vorn_fuzzers ${name})
  get_property(list GLOBAL PROPERTY VORN_FUZZERS)
  file(WRITE ${CMAKE_BINARY_DIR}/fuzzers.txt "")
  foreach(entry IN LISTS list)
    string(REPLACE "|" ";" parts "${entry}")
    list(GET parts 0 fname)
    list(GET parts 1 corpus)
    file(APPEND ${CMAKE_BINARY_DIR}/fuzzers.txt "${CMAKE_BINARY_DIR}/fuzz/${fname} ${corpus}\n")
  endforeach()
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
endfunction()

# vorn_add_benchmark(<name> SOURCES <files...> LIBS <targets...>)
function(vorn_add_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT VORN_BENCH OR VORN_SANITIZE OR VORN_TSAN OR VORN_FUZZ)
    return()
  endif()
  find_package(benchmark REQUIRED)
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()
