# Build-time secrets and service addresses. They are read from a file outside
# the sources in real builds (-DVOREL_SECRETS_FILE=/path/to/secrets.cmake); the
# repository's development file carries test values only. The values end up in
# a generated header that only the code which assembles them includes.
set(VOREL_SECRETS_FILE "${CMAKE_CURRENT_SOURCE_DIR}/config/secrets.dev.cmake"
    CACHE FILEPATH "CMake file that sets the VOREL_SECRET_* and VOREL_URL_* values")
if(NOT EXISTS "${VOREL_SECRETS_FILE}")
  message(FATAL_ERROR "VOREL_SECRETS_FILE not found: ${VOREL_SECRETS_FILE}")
endif()
include("${VOREL_SECRETS_FILE}")
if(VOREL_SECRETS_FILE MATCHES "secrets\\.dev\\.cmake$")
  message(STATUS "kivVorel: building with DEVELOPMENT secrets (test values only)")
endif()
set(VOREL_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
