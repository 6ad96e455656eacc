# The macOS build checked where it cannot be built: every .mm of the macOS backend, and the
# __APPLE__ branches of the neutral sources, compiled for syntax and types only against the
# declarations in tests/macos_decls (Apple's public API as documented, only what the program
# uses) and the project's real headers.
#   cmake -DCLANG=clang++ -DSOURCE_DIR=<repository> -P macos_syntax_check.cmake
set(common -fsyntax-only -std=c++2b -Wall -Wextra -Wpedantic -Werror
  -Wno-missing-field-initializers
  -isystem ${SOURCE_DIR}/fuzz/compat -isystem ${SOURCE_DIR}/tests/macos_decls
  -include ${SOURCE_DIR}/tests/macos_decls/darwin.h -I${SOURCE_DIR}/src)

file(GLOB objcxx ${SOURCE_DIR}/src/platform/macos/*.mm)
if(NOT objcxx)
  message(FATAL_ERROR "no .mm files found under ${SOURCE_DIR}/src/platform/macos")
endif()
file(GLOB_RECURSE candidates ${SOURCE_DIR}/src/*.cpp ${SOURCE_DIR}/tools/*.cpp)
set(apple_branches "")
foreach(source ${candidates})
  file(STRINGS ${source} marks REGEX "defined\\(__APPLE__\\)")
  if(marks)
    list(APPEND apple_branches ${source})
  endif()
endforeach()

set(failed "")
function(check source)
  execute_process(COMMAND ${CLANG} ${ARGN} ${source}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out TIMEOUT 120)
  if(NOT status EQUAL 0)
    message("${out}")
    set(failed ${failed} ${source} PARENT_SCOPE)
  endif()
endfunction()
foreach(source ${objcxx})
  check(${source} -x objective-c++ -fobjc-arc -fblocks -fobjc-runtime=macosx-11.0 ${common})
endforeach()
foreach(source ${apple_branches})
  # The update settings the build passes on the command line; their values do not matter here.
  check(${source} -x c++ -D__APPLE__ -I${SOURCE_DIR}/tools/release ${common}
    -DMIREL_UPDATE_BUNDLE_TYPE="" -DMIREL_UPDATE_MAX_MANIFEST_BYTES=1ull
    -DMIREL_UPDATE_MAX_DOWNLOAD_BYTES=1ull -DMIREL_UPDATE_MAX_UNPACKED_BYTES=1ull
    -DMIREL_UPDATE_MAX_ENTRIES=1ull -DMIREL_PRODUCT_NAME="Mirel")
endforeach()
if(failed)
  message(FATAL_ERROR "syntax check failed: ${failed}")
endif()
list(LENGTH objcxx n_objcxx)
list(LENGTH apple_branches n_apple)
message(STATUS "syntax check passed: ${n_objcxx} Objective-C++ files, ${n_apple} C++ files with "
  "macOS branches")
