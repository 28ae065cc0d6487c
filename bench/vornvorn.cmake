# vorn.vorn~: one vector of an 8-source scene through the host, per routine.
if(TARGET ext_vorn_vorn_)
  vorn_add_benchmark(bench_vornvorn SOURCES ${CMAKE_SOURCE_DIR}/bench/VornVornBench.cpp LIBS vorn_maxapi)
  if(TARGET bench_vornvorn)
    target_compile_definitions(bench_vornvorn PRIVATE VORN_BENCH_EXTERNALS="${VORN_EXTERNALS_DIR}")
    add_dependencies(bench_vornvorn ext_vorn_vorn_)
  endif()
endif()
