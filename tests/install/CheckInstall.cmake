file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${rc}")
endif()
# The program's modules (Qt plug-ins loaded on first use).
set(MODULEDIR ${LIBDIR}/kivVorel)
set(modules ${MODULEDIR}/libVorelWebEngine.so ${MODULEDIR}/libVorelSystemProxy.so ${MODULEDIR}/libVorelSvg.so)
foreach(item
    bin/kivVorel
    libexec/kivVorel/vorelRestarter
    ${LIBDIR}/libVorelSQLite.so
    ${modules}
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
# The libraries the program calls are its recorded needs: ldd names them,
# as a packager's dependency finder does.
execute_process(COMMAND ldd ${PREFIX}/bin/kivVorel OUTPUT_VARIABLE libs)
foreach(library libcurl.so libcrypto.so libzip.so libVorelSQLite.so libQt6Widgets.so libudev.so)
  string(FIND "${libs}" "${library}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "bin/kivVorel does not record ${library}:\n${libs}")
  endif()
endforeach()
# Every binary of the tree records every library whose functions it calls
# (nothing it calls is left to what happens to be loaded already), and
# defines no function of a third-party library: each calls the library's own.
foreach(binary bin/kivVorel libexec/kivVorel/vorelRestarter ${LIBDIR}/libVorelSQLite.so ${modules})
  execute_process(COMMAND ldd -r ${PREFIX}/${binary} OUTPUT_VARIABLE resolved ERROR_VARIABLE unresolved)
  if("${resolved}${unresolved}" MATCHES "undefined symbol|not found")
    message(FATAL_ERROR "${binary} calls functions of a library it does not record:\n${resolved}${unresolved}")
  endif()
  execute_process(COMMAND nm -D --defined-only ${PREFIX}/${binary} OUTPUT_VARIABLE defined)
  # (sqlite3_key and sqlite3_rekey are the database codec's own entry points.)
  string(REGEX REPLACE " T sqlite3_(re)?key(_v2)?\n" "\n" defined "${defined}")
  string(REGEX MATCHALL " [TWi] (curl_|EVP_|PEM_|BIO_|RAND_|OPENSSL_|SSL_|X509_|zip_|udev_|gcry_|sqlite3_|Fc[A-Z])[A-Za-z0-9_]*"
         foreign "${defined}")
  if(foreign)
    message(FATAL_ERROR "${binary} defines third-party functions:${foreign}")
  endif()
endforeach()
# Debian's dependency finder, over the installed tree, names the libraries
# the tree links: libcurl, OpenSSL's libcrypto (Debian's libssl3), libzip
# and the Qt libraries, the modules' among them.
find_program(SHLIBDEPS dpkg-shlibdeps)
if(NOT SHLIBDEPS)
  message(FATAL_ERROR "dpkg-shlibdeps (Debian's dpkg-dev) is missing: run scripts/setup.sh")
endif()
set(package ${PREFIX}-package)
file(REMOVE_RECURSE ${package})
file(WRITE ${package}/debian/control "Source: kivvorel\n\nPackage: kivvorel\nArchitecture: any\n")
# (DEBIAN/ marks the tree's root, against which $ORIGIN in run paths is read.)
file(MAKE_DIRECTORY ${PREFIX}/DEBIAN)
set(arguments -O -l${PREFIX}/${LIBDIR})
foreach(binary bin/kivVorel libexec/kivVorel/vorelRestarter ${LIBDIR}/libVorelSQLite.so ${modules})
  list(APPEND arguments -e${PREFIX}/${binary})
endforeach()
execute_process(COMMAND ${SHLIBDEPS} ${arguments} WORKING_DIRECTORY ${package}
                RESULT_VARIABLE rc OUTPUT_VARIABLE depends ERROR_VARIABLE warnings)
file(REMOVE_RECURSE ${package} ${PREFIX}/DEBIAN)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "dpkg-shlibdeps failed (${rc}):\n${warnings}")
endif()
foreach(package libcurl4 libssl3 libzip4 libqt6core6 libqt6gui6 libqt6widgets6 libqt6svg6 libqt6network6
                libqt6webenginewidgets6 libgcrypt20 libsqlite3-0 libudev1)
  if(NOT depends MATCHES "[=, ]${package}[ ,(]")
    message(FATAL_ERROR "dpkg-shlibdeps does not name ${package}:\n${depends}\n${warnings}")
  endif()
endforeach()
file(REMOVE_RECURSE ${PREFIX})
