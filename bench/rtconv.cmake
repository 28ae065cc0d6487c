# Real-time convolution: cost per vector of the partitioned convolver against
# an FFTW uniformly partitioned overlap-save convolver (the peer, linked only
# here), for room-sized responses.
if(TARGET vorn_rtconv)
  find_library(RTCONV_BENCH_FFTW3F fftw3f)
  if(RTCONV_BENCH_FFTW3F)
    vorn_add_benchmark(rtconv_bench
      SOURCES ${CMAKE_SOURCE_DIR}/bench/RTConvBench.cpp
      LIBS vorn_rtconv ${RTCONV_BENCH_FFTW3F})
  endif()
endif()

# Side by side with zita-convolver in one run (plain program; the peer is
# linked only here).
if(TARGET vorn_rtconv)
  find_library(RTCONV_BENCH_ZITA zita-convolver)
  if(RTCONV_BENCH_ZITA AND RTCONV_BENCH_FFTW3F)
    add_executable(rtconv_peer_bench ${CMAKE_SOURCE_DIR}/bench/RTConvPeerBench.cpp)
    target_link_libraries(rtconv_peer_bench PRIVATE vorn_rtconv ${RTCONV_BENCH_ZITA} ${RTCONV_BENCH_FFTW3F} pthread)
  endif()
endif()
