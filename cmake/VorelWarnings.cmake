# Warnings on for our own code only.
function(vorel_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()
