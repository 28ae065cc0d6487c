# Real-time factors of the Audio Unit plug-ins and of the spectral frame, with a plain
# FFTW short-time transform of the same size and hop as the reference.
set(vorn_au_bench_sources
  ${CMAKE_SOURCE_DIR}/bench/AudioUnitBench.cpp
  ${CMAKE_SOURCE_DIR}/audiounits/Nembrosa/Nembrosa.cpp
  ${CMAKE_SOURCE_DIR}/audiounits/Rabelin/Rabelin.cpp
  ${CMAKE_SOURCE_DIR}/audiounits/Ulmirad/Ulmirad.cpp
  ${CMAKE_SOURCE_DIR}/audiounits/Quembrol/Quembrol.cpp)
vorn_add_benchmark(audiounit_bench SOURCES ${vorn_au_bench_sources} LIBS vorn_phasevocoder)
if(TARGET audiounit_bench)
  target_include_directories(audiounit_bench PRIVATE
    ${CMAKE_SOURCE_DIR}/audiounits/Nembrosa ${CMAKE_SOURCE_DIR}/audiounits/Rabelin
    ${CMAKE_SOURCE_DIR}/audiounits/Ulmirad ${CMAKE_SOURCE_DIR}/audiounits/Quembrol
    ${CMAKE_SOURCE_DIR}/audiounits/phasevocoder/tests)
endif()
