# Spatial renderer: real-time factor and p99 block time over scene sizes,
# panning laws and vector sizes, and the parallel speed-up over workers.
if(TARGET vorn_vorn)
  vorn_add_benchmark(renderer_bench
    SOURCES ${CMAKE_SOURCE_DIR}/bench/RendererBench.cpp
    LIBS vorn_vorn)
endif()
# Renders fixed scenes to a file, or compares two renderings window by window.
if(TARGET vorn_vorn)
  vorn_add_benchmark(renderer_compare
    SOURCES ${CMAKE_SOURCE_DIR}/bench/RendererCompare.cpp
    LIBS vorn_vorn)
endif()
