# vorel_add_gtest(<name> SOURCES ... LIBS ... LABELS ... [ENV ...] [XVFB])
# One GoogleTest executable per test folder; each test case becomes its own
# CTest entry so the suite runs in parallel (XVFB: one entry for the binary).
find_package(GTest REQUIRED)
include(GoogleTest)

function(vorel_add_gtest name)
  cmake_parse_arguments(ARG "XVFB" "" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  vorel_warnings(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock vorel_testsupport)
  set(env "QT_QPA_PLATFORM=offscreen" "VOREL_TEST_SOURCE_DIR=${CMAKE_SOURCE_DIR}" ${ARG_ENV})
  if(ARG_XVFB)
    # Web-view tests: the whole binary is one CTest entry under one X server,
    # so the display and the web engine start once.
    list(APPEND env "QTWEBENGINE_DISABLE_SANDBOX=1")
    list(REMOVE_ITEM env "QT_QPA_PLATFORM=offscreen")
    target_sources(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/OnDisplay.cpp)
    add_test(NAME ${name}
      COMMAND xvfb-run -a -s "-screen 0 1600x1200x24" $<TARGET_FILE:${name}>)
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}" ENVIRONMENT "${env}" TIMEOUT 300)
    if(VOREL_SANITIZE MATCHES "address")
      # Two checks are off for the web-view binaries, both for the web
      # engine's own (uninstrumented) code; every other check stays on:
      # - sized delete: Chromium frees some of its objects through a base
      #   class of another size, at every page's end;
      # - leaks: Chromium keeps its browser-process singletons to the end on
      #   purpose, and the software GL driver it renders with is unloaded at
      #   exit, leaving blocks that no stack can name any more.
      set_tests_properties(${name} PROPERTIES ENVIRONMENT_MODIFICATION
        "ASAN_OPTIONS=string_append::new_delete_type_mismatch=0:detect_leaks=0")
    endif()
    return()
  endif()
  # The discovery script flattens list values, so several labels become one
  # joined by "+" ("integration+threads"); `ctest -L` matches by expression,
  # so -L integration and -L threads both select such a test. For the same
  # reason the environment is set by the shared test main, not here.
  if(ARG_ENV)
    message(FATAL_ERROR "${name}: ENV reaches only XVFB tests; set it in the test instead")
  endif()
  string(REPLACE ";" "+" labels "${ARG_LABELS}")
  # A bound for a test that hangs, not a measure: the sanitizer builds run
  # several times slower, and their script builds the second one while the
  # first one's tests run (the crash tests start a process per kill point).
  set(timeout 120)
  if(VOREL_SANITIZE)
    set(timeout 600)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS "${labels}" TIMEOUT ${timeout})
endfunction()
