# The hosts' run loops: offline memory and CPU, live DSP load under a dummy JACK server.
if(TARGET vornhost AND NOT VORN_SANITIZE AND NOT VORN_TSAN AND NOT VORN_FUZZ AND VORN_BENCH)
  add_executable(bench_live ${CMAKE_SOURCE_DIR}/bench/LiveBench.cpp)
  set_target_properties(bench_live PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  target_link_libraries(bench_live PRIVATE vorn_scratchfolder)
  target_include_directories(bench_live PRIVATE ${CMAKE_SOURCE_DIR}/host/live/tests)
  add_dependencies(bench_live vornhost ext_vorn_vorn_ ext_vorn_pan_)
  target_compile_definitions(bench_live PRIVATE
    VORN_BENCH_VORNHOST="$<TARGET_FILE:vornhost>"
    VORN_BENCH_EXTERNALS="${VORN_EXTERNALS_DIR}")
endif()
