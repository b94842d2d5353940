# Windows kept in front of their owner write the X window manager's owner
# hint themselves when the owner's native window is made anew (Qt writes it
# only when it maps a window).
find_package(X11 REQUIRED)
if(NOT X11_xcb_FOUND)
  message(FATAL_ERROR "The windows need the X protocol library's headers (libxcb1-dev)")
endif()
target_include_directories(vorel_ui PRIVATE ${X11_xcb_INCLUDE_PATH})
target_link_libraries(vorel_ui PRIVATE ${X11_xcb_LIB})
