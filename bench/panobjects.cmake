# Panning, decoding and transform objects: one vector through the object
# against the library processor run directly on the same channels.
if(TARGET ext_vorn_pan_ AND TARGET ext_vorn_decoder_ AND TARGET ext_vorn_ambisonictransform_)
  vorn_add_benchmark(bench_panobjects SOURCES ${CMAKE_SOURCE_DIR}/bench/PanObjectsBench.cpp
    LIBS vorn_maxapi vorn_pan vorn_decoders vorn_geometry)
  if(TARGET bench_panobjects)
    target_compile_definitions(bench_panobjects PRIVATE VORN_BENCH_EXTERNALS="${VORN_EXTERNALS_DIR}")
    add_dependencies(bench_panobjects ext_vorn_pan_ ext_vorn_decoder_ ext_vorn_ambisonictransform_)
  endif()
endif()
