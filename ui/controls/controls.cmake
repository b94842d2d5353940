# The embedded icon set. scripts/setup.sh installs the icon set's npm package
# at the exact version below into third_party/; the build turns its SVG files
# into one JSON document and embeds it as the resource :/icons/fontawesome.json.
set(VOREL_ICON_SET_VERSION 6.5.2)
set(VOREL_ICON_SET_DIR
    "${PROJECT_SOURCE_DIR}/third_party/icons/node_modules/@fortawesome/fontawesome-free"
    CACHE PATH "The installed npm package @fortawesome/fontawesome-free")

set(_icon_set_hint "Run scripts/setup.sh (it installs @fortawesome/fontawesome-free@${VOREL_ICON_SET_VERSION} with npm) or point VOREL_ICON_SET_DIR at that package.")
if(NOT EXISTS "${VOREL_ICON_SET_DIR}/package.json")
  message(FATAL_ERROR "The icon set is missing: no ${VOREL_ICON_SET_DIR}/package.json.\n${_icon_set_hint}")
endif()
file(READ "${VOREL_ICON_SET_DIR}/package.json" _icon_set_package)
string(JSON _icon_set_found GET "${_icon_set_package}" version)
if(NOT _icon_set_found STREQUAL VOREL_ICON_SET_VERSION)
  message(FATAL_ERROR "The icon set in ${VOREL_ICON_SET_DIR} is version ${_icon_set_found}; "
                      "the program embeds ${VOREL_ICON_SET_VERSION}.\n${_icon_set_hint}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${VOREL_ICON_SET_DIR}/package.json")

add_executable(vorel_icondoc ${PROJECT_SOURCE_DIR}/tools/icon-document/IconDocument.cpp)
vorel_warnings(vorel_icondoc)
target_link_libraries(vorel_icondoc PRIVATE Qt6::Core)

file(GLOB _icon_set_svgs CONFIGURE_DEPENDS
  "${VOREL_ICON_SET_DIR}/svgs/brands/*.svg"
  "${VOREL_ICON_SET_DIR}/svgs/solid/*.svg"
  "${VOREL_ICON_SET_DIR}/svgs/regular/*.svg")
set(_icon_doc_dir ${CMAKE_CURRENT_BINARY_DIR}/icons)
set(_icon_doc ${_icon_doc_dir}/fontawesome.json)
add_custom_command(
  OUTPUT ${_icon_doc}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_icon_doc_dir}
  COMMAND ${VOREL_TOOL_RUN} $<TARGET_FILE:vorel_icondoc> "${VOREL_ICON_SET_DIR}/svgs" ${_icon_doc}
  DEPENDS vorel_icondoc ${_icon_set_svgs}
  COMMENT "Building the icon document of the icon set ${VOREL_ICON_SET_VERSION}"
  VERBATIM)
# Stored uncompressed: the program indexes the document in place instead of
# unpacking a copy of it at every start.
qt_add_resources(vorel_ui vorel_icons
  PREFIX /icons
  BASE ${_icon_doc_dir}
  OPTIONS --no-compress
  FILES ${_icon_doc})
