# SDIF reading throughput and the text conversion tessal runs.
vorn_add_benchmark(sdif_bench SOURCES ${CMAKE_SOURCE_DIR}/bench/SdifReadBench.cpp LIBS sdif vorn_scratchfolder)
