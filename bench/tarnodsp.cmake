# DSP foundation: the FFT and the plug-ins' real FFT against single-precision FFTW (a peer linked only
# here), and the pseudo-inverse of a 25 x 64 matrix against LAPACK when present.
find_library(TARNODSP_BENCH_FFTW3F fftw3f)
if(TARNODSP_BENCH_FFTW3F)
  vorn_add_benchmark(tarnodsp_fft_bench
    SOURCES ${CMAKE_SOURCE_DIR}/bench/TarnodspFFTBench.cpp
    LIBS tarnodsp vorn_accelerate_fft ${TARNODSP_BENCH_FFTW3F})
endif()

vorn_add_benchmark(tarnodsp_pinv_bench
  SOURCES ${CMAKE_SOURCE_DIR}/bench/TarnodspPseudoInverseBench.cpp
  LIBS tarnodsp)
find_library(TARNODSP_BENCH_LAPACK lapack)
if(TARNODSP_BENCH_LAPACK AND TARGET tarnodsp_pinv_bench)
  target_link_libraries(tarnodsp_pinv_bench PRIVATE ${TARNODSP_BENCH_LAPACK})
  target_compile_definitions(tarnodsp_pinv_bench PRIVATE TARNODSP_BENCH_LAPACK)
endif()
