# The web engine module: everything that links Qt WebEngine, loaded by the
# program the first time a web page is shown (WebEngine.h). It is installed
# beside the program's other libraries; nothing the program starts with
# links the web engine.
if(TARGET Qt6::WebEngineWidgets)
  add_library(VorelWebEngine MODULE
    ${CMAKE_CURRENT_LIST_DIR}/WebEngine.h
    ${CMAKE_CURRENT_LIST_DIR}/engine/EngineViewControl.h ${CMAKE_CURRENT_LIST_DIR}/engine/EngineViewControl.cpp
    ${CMAKE_CURRENT_LIST_DIR}/engine/EngineNotesControl.h ${CMAKE_CURRENT_LIST_DIR}/engine/EngineNotesControl.cpp
    ${CMAKE_CURRENT_LIST_DIR}/engine/WebEnginePlugin.cpp)
  vorel_warnings(VorelWebEngine)
  # Only the plug-in entry is exported.
  set_target_properties(VorelWebEngine PROPERTIES PREFIX "lib"
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_link_libraries(VorelWebEngine PRIVATE Qt6::WebEngineWidgets Qt6::Network Qt6::Widgets)
  install(TARGETS VorelWebEngine LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()
