# HRTF sets: nearest-point queries on the built-in set and load times.
if(TARGET vorn_hrtf)
  vorn_add_benchmark(hrtf_bench SOURCES ${CMAKE_SOURCE_DIR}/bench/HrtfBench.cpp LIBS vorn_hrtf vorn_scratchfolder)
endif()
