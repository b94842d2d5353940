# X11 at first hand: windows kept in front of their owner write the window
# manager's owner hint themselves when the owner's native window is made anew
# (Qt writes it only when it maps a window), and the window manager's close of
# a window that a modal one blocks (which Qt drops) is passed on.
find_package(X11 REQUIRED)
if(NOT X11_xcb_FOUND)
  message(FATAL_ERROR "The windows need the X protocol library's headers (libxcb1-dev)")
endif()
target_include_directories(vorel_ui PRIVATE ${X11_xcb_INCLUDE_PATH})
target_link_libraries(vorel_ui PRIVATE ${X11_xcb_LIB})
