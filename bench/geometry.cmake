# Geometry: hull and Delaunay triangulation on 64 and 1024 points, and the
# order-7 spherical-harmonic basis for 1000 directions.
vorn_add_benchmark(geometry_bench
  SOURCES ${CMAKE_SOURCE_DIR}/bench/GeometryBench.cpp
  LIBS vorn_geometry)
