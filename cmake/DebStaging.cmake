# Run by CPack on the staged package tree, before the .deb is made (CPACK_PRE_BUILD_SCRIPTS).
include("${CPACK_MIREL_DEB_STAGING_VALUES}")
set(_root "${CPACK_TEMPORARY_DIRECTORY}")
set(_name "${CPACK_PACKAGE_NAME}")
set(_doc "${_root}/usr/share/doc/${_name}")
file(MAKE_DIRECTORY "${_doc}")

# The copyright file: the maker's, or one naming the authors.
if(MIREL_DEB_COPYRIGHT_FILE)
  file(COPY_FILE "${MIREL_DEB_COPYRIGHT_FILE}" "${_doc}/copyright")
else()
  string(SUBSTRING "${MIREL_RELEASE_DATE}" 0 4 _year)
  file(WRITE "${_doc}/copyright"
    "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
    "Upstream-Name: ${MIREL_PRODUCT_NAME}\n\n"
    "Files: *\n"
    "Copyright: ${_year} ${MIREL_AUTHORS}\n"
    "License: all-rights-reserved\n"
    " All rights reserved by the copyright holders.\n")
endif()

# The changelog of a native package: one entry for this version, compressed as Debian asks.
execute_process(COMMAND date -u -R -d "${MIREL_RELEASE_DATE}" OUTPUT_VARIABLE _date
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
file(WRITE "${_doc}/changelog"
  "${_name} (${CPACK_PACKAGE_VERSION}) unstable; urgency=medium\n\n"
  "  * Release ${CPACK_PACKAGE_VERSION}.\n\n"
  " -- ${CPACK_DEBIAN_PACKAGE_MAINTAINER}  ${_date}\n")
execute_process(COMMAND gzip -9nf "${_doc}/changelog" COMMAND_ERROR_IS_FATAL ANY)

# The package kind in the executable: the marker's last three letters, in place.
set(_program "${_root}/usr/${MIREL_INSTALL_APP_DIR}/mirel")
execute_process(
  COMMAND perl -pi -e "s/MIREL_PKG_BUNDLE_MARKER_UNK/MIREL_PKG_BUNDLE_MARKER_DEB/g" "${_program}"
  COMMAND_ERROR_IS_FATAL ANY)

# A packaged copy never updates itself (the package manager owns its folder): the package holds
# neither the privileged swap helper nor the polkit action that lets pkexec run it.
file(REMOVE "${_root}/usr/${MIREL_INSTALL_APP_DIR}/mirel-swap-helper")
file(REMOVE_RECURSE "${_root}/usr/share/polkit-1")
