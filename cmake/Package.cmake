# `cpack -G DEB` in a build tree: a Debian package of the install layout under /usr. Its
# dependencies are read from the shared libraries the programs link (dpkg-shlibdeps, package
# dpkg-dev). A folder installed from the package belongs to the package manager: the self-update
# refuses to replace it.
set(MIREL_DEB_MAINTAINER "${MIREL_AUTHORS} <mirel@example.com>" CACHE STRING
    "Maintainer field of the Debian package (name <address>)")
set(MIREL_DEB_COPYRIGHT_FILE "" CACHE FILEPATH
    "Copyright file of the Debian package (empty: one naming MIREL_AUTHORS, all rights reserved)")

# cpack packs what is built; it never builds the whole tree first (nor does `make install`).
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "${MIREL_FILE_NAME}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "${MIREL_AUTHORS}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${MIREL_SUMMARY}")
# Installed with DESTDIR, so that the desktop entry names /usr, not the staging folder.
set(CPACK_SET_DESTDIR ON)
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME "DEB-DEFAULT")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${MIREL_DEB_MAINTAINER}")
# The synopsis is CPACK_PACKAGE_DESCRIPTION_SUMMARY; this is the long description.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "${MIREL_DESCRIPTION}.")
set(CPACK_DEBIAN_PACKAGE_SECTION "editors")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libcurl is opened when the updater first downloads (src/net/http_client.cpp), so
# dpkg-shlibdeps cannot see it; 7.85 brought the protocol lists the client sets.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4 (>= 7.85.0)")
# Links open in the desktop's opener; spelling needs a dictionary of the user's language.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, hunspell-en-us | hunspell-dictionary")
# The staged tree gets what Debian asks of every package (copyright, changelog) and the
# executable's package kind is set to deb.
set(CPACK_PRE_BUILD_SCRIPTS "${PROJECT_SOURCE_DIR}/cmake/DebStaging.cmake")
set(CPACK_MIREL_DEB_STAGING_VALUES "${CMAKE_BINARY_DIR}/deb-staging-values.cmake")
file(WRITE "${CPACK_MIREL_DEB_STAGING_VALUES}"
  "set(MIREL_AUTHORS [==[${MIREL_AUTHORS}]==])\n"
  "set(MIREL_PRODUCT_NAME [==[${MIREL_PRODUCT_NAME}]==])\n"
  "set(MIREL_RELEASE_DATE [==[${MIREL_RELEASE_DATE}]==])\n"
  "set(MIREL_DEB_COPYRIGHT_FILE [==[${MIREL_DEB_COPYRIGHT_FILE}]==])\n"
  "set(MIREL_INSTALL_APP_DIR [==[${MIREL_INSTALL_APP_DIR}]==])\n")
include(CPack)
