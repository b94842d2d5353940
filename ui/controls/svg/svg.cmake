# The SVG module: everything that links Qt SVG, loaded by the program with
# the first picture it draws (DazurevoSVG.cpp) from beside the program's
# libraries. Nothing the program starts with links Qt SVG.
add_library(VorelSvg MODULE ${CMAKE_CURRENT_LIST_DIR}/SvgDocument.h ${CMAKE_CURRENT_LIST_DIR}/SvgModule.cpp)
vorel_warnings(VorelSvg)
# Only the entry point is exported.
set_target_properties(VorelSvg PROPERTIES PREFIX "lib" CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
target_include_directories(VorelSvg PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(VorelSvg PRIVATE Qt6::Svg Qt6::Gui)
install(TARGETS VorelSvg LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
# Everything that draws pictures through vorel_ui (the program, tests,
# benchmarks) finds the module in the build tree's lib/.
add_dependencies(vorel_ui VorelSvg)
