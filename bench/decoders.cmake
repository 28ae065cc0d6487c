# Decoders: per-sample cost of the ambisonic, UHJ and transaural decoders and
# the time to recompute a higher-order decoding matrix.
if(TARGET vorn_decoders)
  vorn_add_benchmark(decoders_bench
    SOURCES ${CMAKE_SOURCE_DIR}/bench/DecodersBench.cpp
    LIBS vorn_decoders)
  if(TARGET decoders_bench)
    target_compile_definitions(decoders_bench PRIVATE
      VORN_DECODER_FIXTURES="${CMAKE_SOURCE_DIR}/libvorn/src/decoders/tests/data")
  endif()
endif()
