# Pages of the perceptual-operator panel.
vorn_add_gtest(gui_ruzopanel_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/GuiTestMain.cpp ${CMAKE_CURRENT_LIST_DIR}/SourceComponentTest.cpp ${CMAKE_CURRENT_LIST_DIR}/RoomComponentTest.cpp ${CMAKE_CURRENT_LIST_DIR}/OutputChannelComponentTest.cpp ${CMAKE_CURRENT_LIST_DIR}/OutputComponentTest.cpp ${CMAKE_CURRENT_LIST_DIR}/RuzoOptionsComponentTest.cpp ${CMAKE_CURRENT_LIST_DIR}/VornRuzoComponentTest.cpp
  LIBS vorn_gui)
