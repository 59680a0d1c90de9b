# Warnings for our own targets: every product and test target calls
# vant_warnings. With VANT_WERROR a warning fails the build. It is on by
# default for GCC builds (Release, Debug, ThreadSanitizer) and the mingw
# cross build, which build without a warning. It is off by default where
# the compiler warns in code we cannot change here: GCC 12 under
# AddressSanitizer inside the standard library's own headers (std::function
# in std::regex, vector::resize), and clang (make fuzz) about the FFmpeg
# headers' compound-literal macros; the warnings are still printed.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU" OR CMAKE_CXX_FLAGS MATCHES "-fsanitize=[^ ]*address")
  set(VANT_WERROR_DEFAULT OFF)
else()
  set(VANT_WERROR_DEFAULT ON)
endif()
option(VANT_WERROR "Treat compiler warnings in our own targets as errors" ${VANT_WERROR_DEFAULT})

function(vant_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
                                           -Wno-sign-conversion -Werror=return-type)
  if(VANT_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
