# The main window reaches the device class and the application's build data
# (version, keys), which live in their own libraries.
target_link_libraries(vorel_ui PUBLIC vorel_device_protocol vorel_appbase)

# The administration menu (library re-keying, firmware install, test
# function) exists only in developer builds.
option(VOREL_ADMIN_MENU "Build the main window's administration menu" OFF)
if(VOREL_ADMIN_MENU)
  target_compile_definitions(vorel_ui PUBLIC VOREL_ADMIN_MENU)
endif()
