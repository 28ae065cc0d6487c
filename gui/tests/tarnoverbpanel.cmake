# Reverberator control panel and its tabs.
vorn_add_gtest(gui_tarnoverb_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GuiTestMain.cpp ${CMAKE_CURRENT_LIST_DIR}/TarnoVerbTimeStructureTabTest.cpp ${CMAKE_CURRENT_LIST_DIR}/TarnoVerbPanelTest.cpp
  LIBS vorn_gui)
