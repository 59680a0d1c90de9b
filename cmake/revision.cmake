# Writes OUT, a header defining VANTORELLE_REVISION: the source revision the
# build is made from (git describe of SOURCE, "-dirty" with uncommitted
# changes), or "unknown" outside a git checkout. Run at every build; the file
# is rewritten only when the revision changes, so nothing else rebuilds.
#   cmake -DSOURCE=dir -DOUT=file -P revision.cmake
set(revision unknown)
find_package(Git QUIET)
if(GIT_FOUND)
  # The source's own checkout, not one it was unpacked into.
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE} rev-parse --show-toplevel
                  OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE} describe --always --dirty --abbrev=12
                  OUTPUT_VARIABLE described RESULT_VARIABLE failed OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  file(REAL_PATH "${SOURCE}" source_path)
  if(top)
    file(REAL_PATH "${top}" top)
  endif()
  if(NOT failed AND described AND top STREQUAL source_path)
    set(revision ${described})
  endif()
endif()
file(WRITE ${OUT}.part "#pragma once\n#define VANTORELLE_REVISION \"${revision}\"\n")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different ${OUT}.part ${OUT})
file(REMOVE ${OUT}.part)
