# cmake --install: the self-contained application folder that the self-update replaces, and the
# desktop entry and icons that menus and launchers show.
#
#   {prefix}/lib/{file name}/         the application folder (MIREL_INSTALL_APP_DIR): mirel, the
#                                     privileged swap helper and the marker .mirel-bundle. The
#                                     updater replaces exactly this folder, and
#                                     `mirel-release bundle` packs exactly this folder.
#   {prefix}/bin/{file name}          a relative symbolic link to lib/{file name}/mirel
#                                     ({file name} is MIREL_FILE_NAME, `mirel` by default)
#   {prefix}/share/applications/{identifier}.desktop
#   {prefix}/share/metainfo/{identifier}.metainfo.xml
#   {prefix}/share/icons/hicolor/NxN/apps/{identifier}.png   16 to 512 pixels
#   {prefix}/share/polkit-1/actions/{identifier}.swap-helper.policy
#                                     the authorisation pkexec asks for before it runs the helper
#                                     at its installed path as root
#
# Nothing else may live in the application folder: an update replaces it whole.
set(MIREL_INSTALL_APP_DIR "" CACHE STRING
    "Application folder below the prefix, replaced whole by updates (empty: lib/{file name})")
if(MIREL_INSTALL_APP_DIR STREQUAL "")
  set(MIREL_INSTALL_APP_DIR "lib/${MIREL_FILE_NAME}")
endif()
if(IS_ABSOLUTE "${MIREL_INSTALL_APP_DIR}")
  message(FATAL_ERROR "MIREL_INSTALL_APP_DIR is relative to the install prefix (got "
                      "'${MIREL_INSTALL_APP_DIR}')")
endif()

if(TARGET mirel AND APPLE)
  # macOS: the application bundle as built (cmake/MacBundle.cmake), helper and Info.plist inside.
  install(TARGETS mirel BUNDLE DESTINATION .)
  # As built, the programs name Homebrew's libraries where they are installed, so the bundle (and
  # every update archive packed from it) would run only beside the same Homebrew kegs. The
  # installed bundle gets its own copy of every library outside the system in
  # Contents/Frameworks, every install name rewritten to point there (BundleUtilities), and an ad
  # hoc signature again, which the rewriting broke (Apple silicon runs no unsigned code).
  set(MIREL_BUNDLE_LIBRARY_DIRS "" CACHE STRING
      "More folders where the bundle's libraries are looked for (default: the prefix path's lib)")
  set(_library_dirs ${MIREL_BUNDLE_LIBRARY_DIRS})
  string(REPLACE ":" ";" _env_prefixes "$ENV{CMAKE_PREFIX_PATH}")
  foreach(_prefix ${CMAKE_PREFIX_PATH} ${_env_prefixes})
    list(APPEND _library_dirs "${_prefix}/lib")
  endforeach()
  install(CODE "
    include(BundleUtilities)
    set(BU_CHMOD_BUNDLE_ITEMS ON)
    set(_app \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${MIREL_PRODUCT_NAME}.app\")
    fixup_bundle(\"\${_app}\" \"\${_app}/Contents/MacOS/mirel-swap-helper\" \"${_library_dirs}\")
    execute_process(COMMAND codesign --force --deep --sign - \"\${_app}\"
                    RESULT_VARIABLE _signed)
    if(NOT _signed EQUAL 0)
      message(FATAL_ERROR \"codesign could not sign \${_app} again\")
    endif()
  ")
elseif(TARGET mirel)
  install(TARGETS mirel mirel-swap-helper RUNTIME DESTINATION "${MIREL_INSTALL_APP_DIR}")
  # The marker: only a folder holding this regular file is ever replaced by an update, and an
  # update is installed only when its marker names this identifier and the announced version
  # (src/update/bundle_marker.hpp reads these lines).
  file(WRITE "${CMAKE_BINARY_DIR}/mirel-bundle-marker"
       "identifier=${MIREL_IDENTIFIER}\nversion=${PROJECT_VERSION}\n")
  install(FILES "${CMAKE_BINARY_DIR}/mirel-bundle-marker" DESTINATION "${MIREL_INSTALL_APP_DIR}"
          RENAME .mirel-bundle)

  # The desktop entry and the metainfo name the executable by its installed path, so they are
  # written at install time: `cmake --install build --prefix DIR` then points them at DIR. The
  # maker's texts reach the install script through a file, as they stand (any character).
  set(_values "")
  foreach(_name MIREL_IDENTIFIER MIREL_PRODUCT_NAME MIREL_FILE_NAME MIREL_SUMMARY MIREL_DESCRIPTION MIREL_AUTHORS
                MIREL_RELEASE_DATE PROJECT_VERSION)
    string(APPEND _values "set(${_name} [==[${${_name}}]==])\n")
  endforeach()
  file(WRITE "${CMAKE_BINARY_DIR}/desktop-files-values.cmake" "${_values}")
  install(CODE "
    set(MIREL_INSTALL_APP_FOLDER \"\${CMAKE_INSTALL_PREFIX}/${MIREL_INSTALL_APP_DIR}\")
    set(MIREL_SHARE_DIR \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/share\")
    set(MIREL_SOURCE_DIR \"${PROJECT_SOURCE_DIR}\")
    include(\"${CMAKE_BINARY_DIR}/desktop-files-values.cmake\")
    include(\"${PROJECT_SOURCE_DIR}/cmake/DesktopFiles.cmake\")
  ")
  # The polkit action of the swap helper: its id from the identifier (polkit takes lower-case
  # letters, digits, dots and dashes), its program the helper at its installed path. Written at
  # install time, as the desktop entry, so that --prefix is honoured; texts are XML-escaped.
  string(TOLOWER "${MIREL_IDENTIFIER}" _action)
  string(REGEX REPLACE "[^a-z0-9.-]" "-" _action "${_action}.swap-helper")
  set(MIREL_POLKIT_ACTION "${_action}" CACHE INTERNAL "the swap helper's polkit action id")
  install(CODE "
    function(mirel_xml_text out text)
      string(REPLACE \"&\" \"&amp;\" text \"\${text}\")
      string(REPLACE \"<\" \"&lt;\" text \"\${text}\")
      string(REPLACE \">\" \"&gt;\" text \"\${text}\")
      set(\${out} \"\${text}\" PARENT_SCOPE)
    endfunction()
    mirel_xml_text(MIREL_POLICY_VENDOR [==[${MIREL_AUTHORS}]==])
    mirel_xml_text(MIREL_PRODUCT_NAME [==[${MIREL_PRODUCT_NAME}]==])
    mirel_xml_text(MIREL_POLICY_HELPER
                   \"\${CMAKE_INSTALL_PREFIX}/${MIREL_INSTALL_APP_DIR}/mirel-swap-helper\")
    set(MIREL_POLICY_ACTION \"${_action}\")
    file(READ \"${PROJECT_SOURCE_DIR}/app/linux/swap-helper.policy.in\" _policy)
    string(CONFIGURE \"\${_policy}\" _policy @ONLY)
    set(_actions \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/share/polkit-1/actions\")
    file(MAKE_DIRECTORY \"\${_actions}\")
    file(WRITE \"\${_actions}/${_action}.policy\" \"\${_policy}\")
    message(STATUS \"Installing: \${_actions}/${_action}.policy\")
  " COMPONENT polkit)
  foreach(size 16 24 32 48 64 128 256 512)
    install(FILES "${PROJECT_SOURCE_DIR}/app/icons/hicolor/${size}x${size}.png"
            DESTINATION "share/icons/hicolor/${size}x${size}/apps"
            RENAME "${MIREL_IDENTIFIER}.png")
  endforeach()

  # bin/{file name}: relative, so the installed tree can be moved as a whole (DESTDIR staging
  # too).
  file(RELATIVE_PATH _mirel_link_target "/prefix/bin" "/prefix/${MIREL_INSTALL_APP_DIR}/mirel")
  install(CODE "
    set(_bin \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin\")
    file(MAKE_DIRECTORY \"\${_bin}\")
    file(REMOVE \"\${_bin}/${MIREL_FILE_NAME}\")
    file(CREATE_LINK \"${_mirel_link_target}\" \"\${_bin}/${MIREL_FILE_NAME}\" SYMBOLIC)
    message(STATUS \"Installing: \${_bin}/${MIREL_FILE_NAME} -> ${_mirel_link_target}\")
  ")
endif()
