# Spectral plug-ins, first group: real-time factor of each (stereo, host blocks of 512,
# FFT sizes 512, 2048 and 65536) and the heap one channel holds at 65536.
set(vorn_spectral_plugins Marvolen Ruvelomb Tollibar Vandrico Zubrelin Bordakin Lumaquet Dervalon Orvenail Kelmbrit
  Nuvastor)
set(vorn_spectral_sources ${CMAKE_SOURCE_DIR}/bench/PluginFrameBench.cpp)
set(vorn_spectral_includes ${CMAKE_SOURCE_DIR}/audiounits/phasevocoder/tests)
foreach(plugin IN LISTS vorn_spectral_plugins)
  list(APPEND vorn_spectral_sources ${CMAKE_SOURCE_DIR}/audiounits/${plugin}/${plugin}.cpp)
  list(APPEND vorn_spectral_includes ${CMAKE_SOURCE_DIR}/audiounits/${plugin})
endforeach()
vorn_add_benchmark(spectral_bench SOURCES ${vorn_spectral_sources} LIBS vorn_phasevocoder)
if(TARGET spectral_bench)
  target_include_directories(spectral_bench PRIVATE ${vorn_spectral_includes})
endif()
