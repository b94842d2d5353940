file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${rc}")
endif()
foreach(item
    bin/kivVorel
    libexec/kivVorel/vorelRestarter
    ${LIBDIR}/libVorelSQLite.so
    ${LIBDIR}/libVorelWebEngine.so
    ${LIBDIR}/libVorelSystemProxy.so
    ${LIBDIR}/libVorelSvg.so
    share/kivVorel/fonts/OpenSans-Regular.ttf
    share/kivVorel/kivVorel.sqlite
    share/applications/com.morv.kivvorel.desktop
    lib/udev/rules.d/60-vorel.rules)
  if(NOT EXISTS ${PREFIX}/${item})
    message(FATAL_ERROR "missing from the installed tree: ${item}")
  endif()
endforeach()
file(GLOB stray ${PREFIX}/bin/test_* ${PREFIX}/bin/quenta-fake ${PREFIX}/bin/vorel-sim)
if(stray)
  message(FATAL_ERROR "test programs installed: ${stray}")
endif()
# The program and the relauncher resolve every library from the tree itself
# or the system, relatively (no build folder in their search path).
foreach(program bin/kivVorel libexec/kivVorel/vorelRestarter)
  execute_process(COMMAND ldd ${PREFIX}/${program} OUTPUT_VARIABLE libs)
  if(libs MATCHES "not found")
    message(FATAL_ERROR "${program}: unresolved libraries:\n${libs}")
  endif()
  # The web engine is a module loaded on first use: nothing at start pulls it in.
  if(libs MATCHES "WebEngine")
    message(FATAL_ERROR "${program} loads the web engine at start:\n${libs}")
  endif()
  # So is Qt SVG, loaded with the first picture drawn.
  if(libs MATCHES "Qt6Svg")
    message(FATAL_ERROR "${program} loads Qt SVG at start:\n${libs}")
  endif()
  # Qt Network (with Kerberos and libproxy under it) loads with the first
  # proxy lookup, not with the program.
  if(libs MATCHES "Qt6Network")
    message(FATAL_ERROR "${program} loads Qt Network at start:\n${libs}")
  endif()
  execute_process(COMMAND readelf -d ${PREFIX}/${program} OUTPUT_VARIABLE dyn)
  if(dyn MATCHES "${BUILD_DIR}")
    message(FATAL_ERROR "${program} searches the build folder:\n${dyn}")
  endif()
endforeach()
# The program searches its own lib/ folder and nothing else: no folder
# outside its tree, and no empty entry (the current folder), in the build tree
# either.
foreach(program ${PREFIX}/bin/kivVorel ${BUILD_DIR}/bin/kivVorel)
  execute_process(COMMAND readelf -d ${program} OUTPUT_VARIABLE dyn)
  string(FIND "${dyn}" "runpath: [$ORIGIN/../${LIBDIR}]" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${program} searches more than its lib/ folder:\n${dyn}")
  endif()
endforeach()
# No function of libcurl, libcrypto or libzip is the program's own.
execute_process(COMMAND nm -D --defined-only ${PREFIX}/bin/kivVorel OUTPUT_VARIABLE exported)
string(REGEX MATCHALL " (curl_|EVP_|PEM_|BIO_|RAND_|zip_)[A-Za-z0-9_]*" forwarded "${exported}")
if(forwarded)
  message(FATAL_ERROR "bin/kivVorel defines third-party functions:${forwarded}")
endif()
file(REMOVE_RECURSE ${PREFIX})
