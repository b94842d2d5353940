# The SVG module: everything that links Qt SVG, loaded by the program with
# the first picture it draws (DazurevoSVG.cpp). Nothing the program starts
# with links Qt SVG.
vorel_module(VorelSvg ${CMAKE_CURRENT_LIST_DIR}/SvgDocument.h ${CMAKE_CURRENT_LIST_DIR}/SvgModule.cpp)
target_link_libraries(VorelSvg PRIVATE Qt6::Svg Qt6::Gui)
# Everything that draws pictures through vorel_ui (the program, tests,
# benchmarks) finds the module in the build tree's lib/kivVorel.
add_dependencies(vorel_ui VorelSvg)
