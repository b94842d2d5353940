# The end-to-end suite's prefix: a fresh install of the build, made once per
# run (the tests copy it where they change it).
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${PREFIX}"
  OUTPUT_QUIET RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install into ${PREFIX} failed: ${result}")
endif()
if(NOT EXISTS "${PREFIX}/bin/kivVorel")
  message(FATAL_ERROR "the install holds no bin/kivVorel")
endif()
