# A copy of the source tree whose app/mirel.json carries VERSION, configured as a maker's Release
# tree: the configure either fails naming the version, or every derived version (the project's,
# and the package's, which the metainfo and the bundle marker take) is VERSION.
#   cmake -DSOURCE=DIR -DWORK=DIR -DVERSION=TEXT -DPUBKEY=BASE64 [-DEXPECT_FAILURE=TEXT] -P ...
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/source")
file(GLOB _top RELATIVE "${SOURCE}" "${SOURCE}/*")
foreach(_entry IN LISTS _top)
  if(NOT _entry MATCHES "^(build|\\.git.*)$")
    file(COPY "${SOURCE}/${_entry}" DESTINATION "${WORK}/source")
  endif()
endforeach()
file(READ "${WORK}/source/app/mirel.json" _json)
string(JSON _json SET "${_json}" version "\"${VERSION}\"")
file(WRITE "${WORK}/source/app/mirel.json" "${_json}")

execute_process(
  COMMAND "${CMAKE_COMMAND}" -S "${WORK}/source" -B "${WORK}/build" -DCMAKE_BUILD_TYPE=Release
    -DMIREL_WEB_ORIGIN=https://notes.example.com "-DMIREL_UPDATE_PUBKEY=${PUBKEY}"
    -DMIREL_BUILD_TESTS=OFF -DMIREL_BUILD_BENCH=OFF
  RESULT_VARIABLE _status OUTPUT_VARIABLE _out ERROR_VARIABLE _err)
set(_log "${_out}${_err}")

if(DEFINED EXPECT_FAILURE)
  file(REMOVE_RECURSE "${WORK}")
  if(_status EQUAL 0)
    message(FATAL_ERROR "configure accepted version '${VERSION}'")
  endif()
  string(FIND "${_log}" "${EXPECT_FAILURE}" _at)
  if(_at LESS 0)
    message(FATAL_ERROR "configure failed without '${EXPECT_FAILURE}':\n${_log}")
  endif()
  return()
endif()

if(NOT _status EQUAL 0)
  message(FATAL_ERROR "configure failed:\n${_log}")
endif()
set(_problems "")
file(STRINGS "${WORK}/build/CMakeCache.txt" _project_version REGEX "^CMAKE_PROJECT_VERSION:")
if(NOT _project_version STREQUAL "CMAKE_PROJECT_VERSION:STATIC=${VERSION}")
  string(APPEND _problems "project: ${_project_version}\n")
endif()
file(STRINGS "${WORK}/build/CPackConfig.cmake" _package_version REGEX "CPACK_PACKAGE_VERSION ")
if(NOT _package_version MATCHES "\"${VERSION}\"")
  string(APPEND _problems "package: ${_package_version}\n")
endif()
file(REMOVE_RECURSE "${WORK}")
if(_problems)
  message(FATAL_ERROR "app/mirel.json says ${VERSION}, but:\n${_problems}")
endif()
