# The maker's values. Each is a cache variable that the build-context generator reads; nothing in
# the code carries them as literals.

set(MIREL_DEMO_PORT 47821 CACHE STRING "Loopback port on which the demo notes app is served")
set(MIREL_WEB_ORIGIN "http://127.0.0.1:${MIREL_DEMO_PORT}" CACHE STRING
    "Origin of the hosted notes web application (scheme and host, no path)")
set(MIREL_WINDOW_URL "" CACHE STRING "Address the main window loads (empty: the web origin)")
set(MIREL_ASSETS_DIR "${PROJECT_SOURCE_DIR}/shell" CACHE PATH "Folder of the built-in assets")
set(MIREL_UPDATE_ENDPOINT "" CACHE STRING
    "Update manifest address (empty: https on the web origin's host, path /desktop/latest.json)")
# The development key; its secret half is tests/keys/dev.key. A release build must override it.
set(MIREL_DEV_UPDATE_PUBKEY
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgOThENkFBMjFDMjcwRkI1OApSV1JZKzNEQ0lhcldtTDVZeUpkdnZBZGErT0x1RHhURkRJVzB4L3NCWVJ0VENLVzhrKzA3SWFqSwo=")
set(MIREL_UPDATE_PUBKEY "${MIREL_DEV_UPDATE_PUBKEY}" CACHE STRING
    "Update-signing minisign public key: base64 of the two-line public key file")
set(MIREL_UPDATE_BUNDLE_TYPE "" CACHE STRING
    "Bundle type in update platform keys: empty (app), deb, rpm, appimage, msi or nsis")
set(MIREL_UPDATE_MAX_MANIFEST_BYTES 16777216 CACHE STRING
    "Largest update manifest body accepted, in bytes")
set(MIREL_UPDATE_MAX_DOWNLOAD_BYTES 1073741824 CACHE STRING
    "Largest update archive accepted, in bytes (also caps an announced Content-Length)")
set(MIREL_UPDATE_MAX_UNPACKED_BYTES 1073741824 CACHE STRING
    "Largest unpacked update archive accepted, in bytes (held in memory while it is unpacked)")
set(MIREL_UPDATE_MAX_ENTRIES 100000 CACHE STRING "Most entries an update archive may hold")
set(MIREL_PRODUCT_NAME "Mirel" CACHE STRING
    "Product name: window title, application menu, About, desktop entry, package texts")
if(MIREL_PRODUCT_NAME STREQUAL "" OR MIREL_PRODUCT_NAME MATCHES "[\r\n\t]")
  message(FATAL_ERROR "MIREL_PRODUCT_NAME must be a non-empty text of one line "
                      "(got '${MIREL_PRODUCT_NAME}')")
endif()
# The lower-case name of the product's files: package, application folder, command. Debian's
# package-name rule, which is also a file name that needs no quoting anywhere.
set(MIREL_FILE_NAME "" CACHE STRING
    "Lower-case file name of the product: package, lib/<name>, bin/<name> (empty: from the name)")
if(MIREL_FILE_NAME STREQUAL "")
  # Derived on every configure, so that a changed product name is followed.
  string(TOLOWER "${MIREL_PRODUCT_NAME}" MIREL_FILE_NAME)
  string(REPLACE " " "-" MIREL_FILE_NAME "${MIREL_FILE_NAME}")
endif()
if(NOT MIREL_FILE_NAME MATCHES "^[a-z0-9][a-z0-9+.-]+$")
  message(FATAL_ERROR "MIREL_FILE_NAME must be a safe file name: at least two of a-z, 0-9, '+', "
                      "'-' and '.', starting with a letter or digit (got '${MIREL_FILE_NAME}'); "
                      "set MIREL_FILE_NAME when MIREL_PRODUCT_NAME does not give one")
endif()
set(MIREL_IDENTIFIER "com.example.mirel" CACHE STRING "Reverse-DNS application identifier")
set(MIREL_AUTHORS "The Mirel developers" CACHE STRING "Authors text of the package information")
set(MIREL_DESCRIPTION "Mirel, a desktop shell for the Mirel notes web application" CACHE STRING
    "One-line description of the product")
set(MIREL_SUMMARY "Your Mirel notes on the desktop" CACHE STRING
    "Short summary shown by software centres (AppStream metainfo)")
# The release date of the metainfo's release entry; honours SOURCE_DATE_EPOCH.
string(TIMESTAMP _mirel_today "%Y-%m-%d" UTC)
set(MIREL_RELEASE_DATE "${_mirel_today}" CACHE STRING
    "Date of this version (YYYY-MM-DD) in the AppStream metainfo")
if(NOT MIREL_RELEASE_DATE MATCHES "^[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]$")
  message(FATAL_ERROR "MIREL_RELEASE_DATE must be a date YYYY-MM-DD (got '${MIREL_RELEASE_DATE}')")
endif()

# The hosted app and its bridge calls travel over the network: a shipped shell loads it only over
# https. A development build may keep the loopback http default of the demo server.
if(CMAKE_BUILD_TYPE STREQUAL "Release" AND NOT MIREL_WEB_ORIGIN MATCHES "^https://")
  message(FATAL_ERROR "A Release build needs an https web origin: set MIREL_WEB_ORIGIN to the "
                      "hosted app's https address (got '${MIREL_WEB_ORIGIN}').")
endif()

if(MIREL_WINDOW_URL STREQUAL "")
  set(MIREL_WINDOW_URL_EFFECTIVE "${MIREL_WEB_ORIGIN}")
else()
  set(MIREL_WINDOW_URL_EFFECTIVE "${MIREL_WINDOW_URL}")
endif()

if(MIREL_UPDATE_ENDPOINT STREQUAL "")
  if(NOT MIREL_WEB_ORIGIN MATCHES "^[A-Za-z][A-Za-z0-9+.-]*://([^/?#]+)")
    message(FATAL_ERROR "MIREL_WEB_ORIGIN is not an absolute address: '${MIREL_WEB_ORIGIN}'")
  endif()
  set(_authority "${CMAKE_MATCH_1}")
  # The update server is the web origin's server: same host, same port (an empty port, "host:",
  # is the scheme's default and is left out).
  string(REGEX REPLACE "^.*@" "" _hostport "${_authority}")
  string(REGEX REPLACE ":$" "" _hostport "${_hostport}")
  set(MIREL_UPDATE_ENDPOINT_EFFECTIVE "https://${_hostport}/desktop/latest.json")
else()
  set(MIREL_UPDATE_ENDPOINT_EFFECTIVE "${MIREL_UPDATE_ENDPOINT}")
endif()
message(STATUS "Update endpoint: ${MIREL_UPDATE_ENDPOINT_EFFECTIVE}")
# The shell refuses an endpoint that is not https at every start (the updater's settings say so),
# so a Release build that carried one would never start: refuse it here, as the http origin is.
if(CMAKE_BUILD_TYPE STREQUAL "Release" AND NOT MIREL_UPDATE_ENDPOINT_EFFECTIVE MATCHES "^[Hh][Tt][Tt][Pp][Ss]://")
  message(FATAL_ERROR "A Release build needs an https update endpoint: set MIREL_UPDATE_ENDPOINT "
                      "to the manifest's https address (got '${MIREL_UPDATE_ENDPOINT_EFFECTIVE}').")
endif()

string(LENGTH "${MIREL_UPDATE_PUBKEY}" _pubkey_length)
if(NOT _pubkey_length EQUAL 152)
  message(FATAL_ERROR "MIREL_UPDATE_PUBKEY must be the 152-character base64 form of a minisign "
                      "public key file (got ${_pubkey_length} characters)")
endif()

if(CMAKE_BUILD_TYPE STREQUAL "Release" AND MIREL_UPDATE_PUBKEY STREQUAL MIREL_DEV_UPDATE_PUBKEY)
  message(FATAL_ERROR "A Release build cannot use the development update key: set "
                      "MIREL_UPDATE_PUBKEY to the base64 form of the maker's minisign public key.")
endif()

if(NOT MIREL_UPDATE_BUNDLE_TYPE MATCHES "^(|deb|rpm|appimage|msi|nsis)$")
  message(FATAL_ERROR "MIREL_UPDATE_BUNDLE_TYPE must be empty or one of deb, rpm, appimage, msi, "
                      "nsis (got '${MIREL_UPDATE_BUNDLE_TYPE}')")
endif()
foreach(_limit MIREL_UPDATE_MAX_MANIFEST_BYTES MIREL_UPDATE_MAX_DOWNLOAD_BYTES
    MIREL_UPDATE_MAX_UNPACKED_BYTES MIREL_UPDATE_MAX_ENTRIES)
  if(NOT ${_limit} MATCHES "^[1-9][0-9]*$")
    message(FATAL_ERROR "${_limit} must be a positive number of bytes (got '${${_limit}}')")
  endif()
endforeach()
