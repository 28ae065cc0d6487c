# Filters, delays and equalisers: cost per sample and channel of the biquad
# cascade, the double-shelving filter, every delay interpolation (fixed and
# gliding), a 512-tap FIR in both methods and a 64 x 64 signal matrix.
if(TARGET vorn_filters)
  vorn_add_benchmark(filters_bench
    SOURCES ${CMAKE_SOURCE_DIR}/bench/FiltersBench.cpp
    LIBS vorn_filters)
endif()
