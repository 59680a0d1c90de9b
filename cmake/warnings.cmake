# Warnings for our own targets: every product and test target calls
# vant_warnings. With VANT_WERROR (the default) a warning fails the build.
option(VANT_WERROR "Treat compiler warnings in our own targets as errors" ON)

function(vant_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
                                           -Wno-sign-conversion -Werror=return-type)
  if(VANT_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
