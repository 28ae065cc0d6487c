# Utility objects: the named bus and the multichannel arithmetic, per vector.
if(TARGET ext_vorn_send_ AND TARGET ext_vorn_receive_ AND TARGET ext_vorn_times_)
  vorn_add_benchmark(bench_utility SOURCES ${CMAKE_SOURCE_DIR}/bench/UtilityBench.cpp LIBS vorn_maxapi)
  if(TARGET bench_utility)
    target_compile_definitions(bench_utility PRIVATE VORN_BENCH_EXTERNALS="${VORN_EXTERNALS_DIR}")
    add_dependencies(bench_utility ext_vorn_send_ ext_vorn_receive_ ext_vorn_times_)
  endif()
endif()
