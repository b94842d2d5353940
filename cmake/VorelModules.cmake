# The program's own modules: Qt plug-ins (a versioned interface id, loaded
# with QPluginLoader by platform/ProgramModules.h), in the program's module
# folder lib/kivVorel, in the build tree and installed alike. Only the
# plug-in entry is exported, and a module records every library it calls.
function(vorel_module name)
  add_library(${name} MODULE ${ARGN})
  vorel_warnings(${name})
  set_target_properties(${name} PROPERTIES PREFIX "lib"
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib/kivVorel)
  if(NOT VOREL_FUZZ)
    target_link_options(${name} PRIVATE -Wl,--no-undefined)
  endif()
  install(TARGETS ${name} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/kivVorel)
endfunction()
