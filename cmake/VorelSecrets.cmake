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

# vorel_key_pieces(<header> <symbol> <VARIABLE> [<symbol> <VARIABLE> ...])
# Writes <header> with, for each VARIABLE (a Base64 text from the secrets
# file), a pick text k<symbol>Pick and a position list k<symbol>Positions:
# the Base64 text is the pick text's characters taken at those positions.
# No secret value stands whole in the generated source.
function(_vorel_b64_check var)
  set(text "${${var}}")
  string(LENGTH "${text}" len)
  math(EXPR rest "${len} % 4")
  if(len EQUAL 0 OR NOT rest EQUAL 0 OR NOT text MATCHES "^[A-Za-z0-9+/]+=?=?$")
    message(FATAL_ERROR "${var} in ${VOREL_SECRETS_FILE} must be non-empty Base64 text")
  endif()
endfunction()

function(_vorel_key_piece symbol text out)
  string(LENGTH "${text}" len)
  math(EXPR last "${len} - 1")
  set(distinct "")
  foreach(i RANGE 0 ${last})
    string(SUBSTRING "${text}" ${i} 1 c)
    string(FIND "${distinct}" "${c}" at)
    if(at EQUAL -1)
      string(APPEND distinct "${c}")
    endif()
  endforeach()
  # The pick text holds each character once, in an order that depends on the
  # symbol and the character only.
  string(LENGTH "${distinct}" dlen)
  math(EXPR dlast "${dlen} - 1")
  set(keyed "")
  foreach(i RANGE 0 ${dlast})
    string(SUBSTRING "${distinct}" ${i} 1 c)
    string(SHA256 h "${symbol}:${c}")
    list(APPEND keyed "${h}${c}")
  endforeach()
  list(SORT keyed)
  set(pick "")
  foreach(entry IN LISTS keyed)
    string(SUBSTRING "${entry}" 64 1 c)
    string(APPEND pick "${c}")
  endforeach()
  set(positions "")
  foreach(i RANGE 0 ${last})
    string(SUBSTRING "${text}" ${i} 1 c)
    string(FIND "${pick}" "${c}" at)
    list(APPEND positions ${at})
  endforeach()
  list(JOIN positions ", " positions)
  set(${out} "inline constexpr char k${symbol}Pick[] = \"${pick}\";\ninline constexpr unsigned short k${symbol}Positions[] = {${positions}};\n" PARENT_SCOPE)
endfunction()

function(vorel_key_pieces header)
  set(body "")
  set(args ${ARGN})
  while(args)
    list(POP_FRONT args symbol var)
    if(NOT DEFINED ${var})
      message(FATAL_ERROR "${VOREL_SECRETS_FILE} does not set ${var}")
    endif()
    _vorel_b64_check(${var})
    _vorel_key_piece(${symbol} "${${var}}" piece)
    string(APPEND body "${piece}")
  endwhile()
  file(CONFIGURE OUTPUT "${header}" CONTENT
"// Generated from the build's secrets file. Included by the key accessors only.
#pragma once
namespace vorel_key_pieces {
${body}} // namespace vorel_key_pieces
" @ONLY)
endfunction()
