# Writes the version header of the programs (kalventro, kalventro-ensemble): the project's
# version and, where the sources are a git work tree, `git describe` of what was built. Run at
# every build, so that a commit or an edit shows in --version without configuring again; the
# header is rewritten only when its text changes, so nothing is recompiled for nothing.
#   cmake -DSOURCE_DIR=... -DOUTPUT=... -DVERSION=... -P version-header.cmake
set(describe "")
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} describe --always --dirty --tags
                  OUTPUT_VARIABLE describe OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE failed ERROR_QUIET)
  if(failed)
    set(describe "")
  endif()
endif()
set(text "// Written by cmake/version-header.cmake at every build; not kept in the sources.
#pragma once
#define KALVENTRO_VERSION \"${VERSION}\"
// `git describe --always --dirty --tags` of the sources built, empty outside a git work tree.
#define KALVENTRO_GIT_DESCRIBE \"${describe}\"
")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
else()
  set(old "")
endif()
if(NOT old STREQUAL text)
  file(WRITE ${OUTPUT} "${text}")
endif()
