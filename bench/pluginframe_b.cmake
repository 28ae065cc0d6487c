# Spectral plug-ins, second group: real-time factor per plug-in (stereo, blocks of 512,
# FFT sizes 512, 2048 and 65536 where offered), heap per channel at 65536, and the pitch
# shifter beside Debian's rubberband command shifting the same file by the same interval.
set(vorn_spectral_b_plugins Kortavel Ablinor Dovrenta Envarlo Yolderan Havrindo Tamblix)
set(vorn_spectral_b_sources ${CMAKE_SOURCE_DIR}/bench/PluginFrameBBench.cpp)
set(vorn_spectral_b_includes ${CMAKE_SOURCE_DIR}/audiounits/phasevocoder/tests)
foreach(plugin IN LISTS vorn_spectral_b_plugins)
  list(APPEND vorn_spectral_b_sources ${CMAKE_SOURCE_DIR}/audiounits/${plugin}/${plugin}.cpp)
  list(APPEND vorn_spectral_b_includes ${CMAKE_SOURCE_DIR}/audiounits/${plugin})
endforeach()
find_package(PkgConfig REQUIRED)
if(NOT TARGET PkgConfig::VORN_SPECTRAL_SNDFILE)
  pkg_check_modules(VORN_SPECTRAL_SNDFILE REQUIRED IMPORTED_TARGET GLOBAL sndfile)
endif()
vorn_add_benchmark(spectral_b_bench SOURCES ${vorn_spectral_b_sources}
  LIBS vorn_phasevocoder vorn_scratchfolder PkgConfig::VORN_SPECTRAL_SNDFILE)
if(TARGET spectral_b_bench)
  target_include_directories(spectral_b_bench PRIVATE ${vorn_spectral_b_includes})
endif()
