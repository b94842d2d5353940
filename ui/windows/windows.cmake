# The small windows (preferences, device information, feedback) talk to the
# device object and paint the application's named pictures.
target_link_libraries(vorel_ui PUBLIC vorel_device_protocol vorel_appbase)
