# Host layer: cost of one vector through the offline host.
if(TARGET vorn_maxapi)
  vorn_add_benchmark(bench_maxhost SOURCES ${CMAKE_SOURCE_DIR}/bench/MaxHostPerform.cpp LIBS vorn_maxapi)
endif()
