# Spatial renderer: real-time factor and p99 block time over scene sizes,
# panning laws and vector sizes, and the parallel speed-up over workers.
if(TARGET vorn_vorn)
  vorn_add_benchmark(renderer_bench
    SOURCES ${CMAKE_SOURCE_DIR}/bench/RendererBench.cpp
    LIBS vorn_vorn)
endif()
