# Sanitizer builds: -DVOREL_SANITIZE=address,undefined or -DVOREL_SANITIZE=thread.
# Everything in the build is instrumented (libraries, tools, tests); Qt and the
# other system libraries are not. Undefined behaviour stops the program at the
# first report, so a test that runs into one fails.
set(VOREL_SANITIZE "" CACHE STRING "Sanitizers for every target: address,undefined or thread (empty: none)")

# The build runs some of its own tools (pictures, icon document, seed
# library): COMMAND ${VOREL_TOOL_RUN} $<TARGET_FILE:tool> ... Under TSan they
# get the view of uninstrumented Qt that the test runs have (sanitize.sh);
# without it Qt's own thread pools, ordered by Qt's futex locks, read as races.
set(VOREL_TOOL_RUN "")

if(VOREL_SANITIZE)
  string(REPLACE "," ";" vorel_sanitizers "${VOREL_SANITIZE}")
  foreach(s IN LISTS vorel_sanitizers)
    if(NOT s MATCHES "^(address|undefined|thread|leak)$")
      message(FATAL_ERROR "VOREL_SANITIZE: unknown sanitizer '${s}'")
    endif()
  endforeach()
  if("thread" IN_LIST vorel_sanitizers AND ("address" IN_LIST vorel_sanitizers OR "leak" IN_LIST vorel_sanitizers))
    message(FATAL_ERROR "VOREL_SANITIZE: thread does not combine with address or leak")
  endif()
  set(vorel_sanitize_flags -fsanitize=${VOREL_SANITIZE} -fno-omit-frame-pointer)
  if("undefined" IN_LIST vorel_sanitizers)
    list(APPEND vorel_sanitize_flags -fno-sanitize-recover=undefined)
  endif()
  add_compile_options(${vorel_sanitize_flags})
  add_link_options(-fsanitize=${VOREL_SANITIZE})
  if("thread" IN_LIST vorel_sanitizers)
    set(VOREL_TOOL_RUN ${CMAKE_COMMAND} -E env
      "TSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/sanitizers/tsan.supp:ignore_noninstrumented_modules=1")
  endif()
  message(STATUS "kivVorel: sanitizers ${VOREL_SANITIZE}")
endif()
