# macOS: the program as an application bundle, {MIREL_PRODUCT_NAME}.app, with the swap helper beside the
# executable, a generated Info.plist (macos_rules' text) and an .icns made from the icons.

add_executable(mirel-info-plist ${PROJECT_SOURCE_DIR}/src/platform/macos/info_plist_main.cpp)
target_link_libraries(mirel-info-plist PRIVATE mirel_platform)

# App Transport Security refuses plain http, the loopback address's too, without the local
# networking exception: a build that is not Release and loads an http page on this machine (the
# demo origin, or the tests' local servers through the test seams) gets it; Release never does.
set(_local_networking "-")
if(NOT CMAKE_BUILD_TYPE STREQUAL "Release")
  set(_loopback "^http://(127\\.[0-9.]+|localhost|\\[::1\\])(:[0-9]+)?(/|$)")
  if(MIREL_WEB_ORIGIN MATCHES "${_loopback}" OR MIREL_WINDOW_URL_EFFECTIVE MATCHES "${_loopback}"
     OR MIREL_TEST_HOOKS)
    set(_local_networking "local-networking")
  endif()
endif()

add_executable(mirel MACOSX_BUNDLE main.cpp)
target_link_libraries(mirel PRIVATE mirel_app mirel_platform_macos)
set_target_properties(mirel PROPERTIES OUTPUT_NAME "${MIREL_PRODUCT_NAME}")
add_dependencies(mirel mirel-swap-helper mirel-info-plist)

set(_iconset ${CMAKE_CURRENT_BINARY_DIR}/mirel.iconset)
set(_icons ${PROJECT_SOURCE_DIR}/app/icons/hicolor)
add_custom_command(TARGET mirel POST_BUILD
  COMMAND $<TARGET_FILE:mirel-info-plist> $<TARGET_BUNDLE_CONTENT_DIR:mirel>/Info.plist
    ${MIREL_IDENTIFIER} "${MIREL_PRODUCT_NAME}" "${MIREL_PRODUCT_NAME}" ${PROJECT_VERSION}
    ${CMAKE_OSX_DEPLOYMENT_TARGET} mirel.icns ${_local_networking}
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:mirel-swap-helper>
    $<TARGET_FILE_DIR:mirel>/mirel-swap-helper
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_iconset}
  COMMAND ${CMAKE_COMMAND} -E copy ${_icons}/16x16.png ${_iconset}/icon_16x16.png
  COMMAND ${CMAKE_COMMAND} -E copy ${_icons}/32x32.png ${_iconset}/icon_16x16@2x.png
  COMMAND ${CMAKE_COMMAND} -E copy ${_icons}/32x32.png ${_iconset}/icon_32x32.png
  COMMAND ${CMAKE_COMMAND} -E copy ${_icons}/64x64.png ${_iconset}/icon_32x32@2x.png
  COMMAND ${CMAKE_COMMAND} -E copy ${_icons}/128x128.png ${_iconset}/icon_128x128.png
  COMMAND ${CMAKE_COMMAND} -E copy ${_icons}/256x256.png ${_iconset}/icon_128x128@2x.png
  COMMAND ${CMAKE_COMMAND} -E copy ${_icons}/256x256.png ${_iconset}/icon_256x256.png
  COMMAND ${CMAKE_COMMAND} -E copy ${_icons}/512x512.png ${_iconset}/icon_256x256@2x.png
  COMMAND ${CMAKE_COMMAND} -E copy ${_icons}/512x512.png ${_iconset}/icon_512x512.png
  COMMAND ${CMAKE_COMMAND} -E make_directory $<TARGET_BUNDLE_CONTENT_DIR:mirel>/Resources
  COMMAND iconutil -c icns ${_iconset} -o $<TARGET_BUNDLE_CONTENT_DIR:mirel>/Resources/mirel.icns
  COMMENT "Completing ${MIREL_PRODUCT_NAME}.app: Info.plist, swap helper, icon"
  VERBATIM)
