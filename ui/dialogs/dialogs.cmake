# The message and progress windows paint the program's named pictures.
target_link_libraries(vorel_ui PUBLIC vorel_appbase)
