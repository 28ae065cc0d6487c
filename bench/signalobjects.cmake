# Single-processor signal objects: one vector through an object in the host
# (shell, hand-over, processor) against the processor run directly.
if(TARGET vorn_maxapi AND TARGET vorn_filters)
  vorn_add_benchmark(bench_signalobjects SOURCES ${CMAKE_SOURCE_DIR}/bench/SignalObjectsBench.cpp
    LIBS vorn_maxapi vorn_filters)
  if(TARGET bench_signalobjects)
    target_compile_definitions(bench_signalobjects PRIVATE VORN_BENCH_EXTERNALS="${VORN_EXTERNALS_DIR}")
    add_dependencies(bench_signalobjects ext_vorn_eq_ ext_vorn_hlshelf_)
  endif()
endif()
