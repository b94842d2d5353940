# The web engine module: everything that links Qt WebEngine, loaded by the
# program the first time a web page is shown (WebEngine.h). Nothing the
# program starts with links the web engine.
if(TARGET Qt6::WebEngineWidgets)
  vorel_module(VorelWebEngine
    ${CMAKE_CURRENT_LIST_DIR}/WebEngine.h
    ${CMAKE_CURRENT_LIST_DIR}/engine/EngineViewControl.h ${CMAKE_CURRENT_LIST_DIR}/engine/EngineViewControl.cpp
    ${CMAKE_CURRENT_LIST_DIR}/engine/EngineNotesControl.h ${CMAKE_CURRENT_LIST_DIR}/engine/EngineNotesControl.cpp
    ${CMAKE_CURRENT_LIST_DIR}/engine/WebEnginePlugin.cpp)
  target_link_libraries(VorelWebEngine PRIVATE Qt6::WebEngineWidgets Qt6::Network Qt6::Widgets)
endif()
