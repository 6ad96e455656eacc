# Compiles every .mm of the macOS backend for syntax and types only, against the declarations
# in tests/macos_decls (Apple's public API as documented, only what the backend uses) and the
# project's real headers. Run by ctest: cmake -DCLANG=... -DSOURCE_DIR=... -P this file.
file(GLOB sources ${SOURCE_DIR}/src/platform/macos/*.mm)
if(NOT sources)
  message(FATAL_ERROR "no .mm files found under ${SOURCE_DIR}/src/platform/macos")
endif()
set(failed "")
foreach(source ${sources})
  execute_process(
    COMMAND ${CLANG} -x objective-c++ -fobjc-arc -fblocks -fsyntax-only
      -fobjc-runtime=macosx-11.0 -std=c++2b -Wall -Wextra -Wpedantic -Werror
      -Wno-missing-field-initializers
      -isystem ${SOURCE_DIR}/fuzz/compat -isystem ${SOURCE_DIR}/tests/macos_decls
      -include ${SOURCE_DIR}/tests/macos_decls/darwin.h -I${SOURCE_DIR}/src ${source}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out TIMEOUT 120)
  if(NOT status EQUAL 0)
    message("${out}")
    list(APPEND failed ${source})
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "syntax check failed: ${failed}")
endif()
list(LENGTH sources count)
message(STATUS "syntax check passed: ${count} files")
