# The main window reaches the device class and the application's build data
# (version, keys), which live in their own libraries.
target_link_libraries(vorel_ui PUBLIC vorel_device_protocol vorel_appbase)

# The administration menu (library re-keying, firmware install, test
# function) exists only in developer builds.
option(VOREL_ADMIN_MENU "Build the main window's administration menu" OFF)
if(VOREL_ADMIN_MENU)
  target_compile_definitions(vorel_ui PUBLIC VOREL_ADMIN_MENU)
endif()

# The service's web pages that the sidebar opens. A secrets file may set any
# of them; by default they lie on the service's website.
if(NOT DEFINED VOREL_URL_WEBSITE)
  set(VOREL_URL_WEBSITE "${VOREL_URL_SERVICE}/")
endif()
string(REGEX REPLACE "/+$" "" vorel_site "${VOREL_URL_WEBSITE}")
foreach(page IN ITEMS FAQ:faq SUGGESTIONS:suggestions CONTACT:contact-us)
  string(REPLACE ":" ";" parts "${page}")
  list(GET parts 0 name)
  list(GET parts 1 path)
  if(NOT DEFINED VOREL_URL_${name})
    set(VOREL_URL_${name} "${vorel_site}/${path}/")
  endif()
endforeach()
if(NOT DEFINED VOREL_URL_VIDEO_CHANNEL)
  set(VOREL_URL_VIDEO_CHANNEL "https://videos.example.invalid/@kivvorel")
endif()
if(NOT DEFINED VOREL_URL_FORUM)
  set(VOREL_URL_FORUM "https://forum.example.invalid/")
endif()
target_compile_definitions(vorel_ui PRIVATE
  VOREL_URL_WEBSITE="${VOREL_URL_WEBSITE}"
  VOREL_URL_VIDEO_CHANNEL="${VOREL_URL_VIDEO_CHANNEL}"
  VOREL_URL_FAQ="${VOREL_URL_FAQ}"
  VOREL_URL_SUGGESTIONS="${VOREL_URL_SUGGESTIONS}"
  VOREL_URL_CONTACT="${VOREL_URL_CONTACT}"
  VOREL_URL_FORUM="${VOREL_URL_FORUM}")
