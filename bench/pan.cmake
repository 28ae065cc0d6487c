# Loudspeaker panning: mixing cost, gain recomputation and triangulation.
if(TARGET vorn_pan)
  vorn_add_benchmark(pan_bench
    SOURCES ${CMAKE_SOURCE_DIR}/bench/PanBench.cpp
    LIBS vorn_pan)
endif()
