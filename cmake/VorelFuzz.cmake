# VOREL_FUZZ=ON (clang only): every target is compiled with libFuzzer's
# coverage instrumentation and ASan + UBSan, and the fuzz targets in
# tests/fuzz link libFuzzer's driver (scripts/fuzz.sh uses its own build
# folder for this). Otherwise the fuzz targets are plain programs that replay
# their seeds.
option(VOREL_FUZZ "Build the fuzz targets with libFuzzer (clang)" OFF)
if(VOREL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "VOREL_FUZZ needs clang (CXX=clang++)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
