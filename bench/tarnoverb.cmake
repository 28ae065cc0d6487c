# The stand-alone reverberator: cost per frame for binaural, 6- and
# 8-loudspeaker set-ups, and with parameter changes before every block.
if(TARGET vorn_tarnoverb)
  vorn_add_benchmark(tarnoverb_bench
    SOURCES ${CMAKE_SOURCE_DIR}/bench/TarnoVerbBench.cpp
    LIBS vorn_tarnoverb vorn_scratchfolder)
endif()
