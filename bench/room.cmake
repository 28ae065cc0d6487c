# Room model: cost per sample of one source path, early reflections, cluster
# and the late reverberation (8 and 16 lines), blocks of 64 and 512 at 48 kHz;
# beside them the sox reverb on a file of the same length, as a reference.
if(TARGET vorn_room)
  vorn_add_benchmark(room_bench
    SOURCES ${CMAKE_SOURCE_DIR}/bench/RoomBench.cpp
    LIBS vorn_room vorn_scratchfolder)
endif()
