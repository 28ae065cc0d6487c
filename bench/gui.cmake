# Paint cost of the GUI views (software renderer, no display).
if(TARGET vorn_gui)
  vorn_add_benchmark(gui_paint_bench SOURCES ${CMAKE_SOURCE_DIR}/bench/GuiPaintBench.cpp LIBS vorn_gui)
endif()
