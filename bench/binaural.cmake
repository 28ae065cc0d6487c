# Binaural rendering: mixing cost per model and position-update rate.
if(TARGET vorn_pan)
  vorn_add_benchmark(binaural_bench
    SOURCES ${CMAKE_SOURCE_DIR}/bench/BinauralBench.cpp
    LIBS vorn_pan)
endif()
