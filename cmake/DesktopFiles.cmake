# Install-time script: writes the desktop entry and the AppStream metainfo for the installed
# program. Expects MIREL_INSTALL_APP_FOLDER (absolute, under the final prefix), MIREL_SHARE_DIR
# (where share/ is written, DESTDIR included), MIREL_SOURCE_DIR and the product values.

# A value of type string in a desktop entry: backslash, newline, tab and carriage return escaped.
function(mirel_desktop_string out text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\n" "\\n" text "${text}")
  string(REPLACE "\t" "\\t" text "${text}")
  string(REPLACE "\r" "\\r" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# One argument of Exec: quoted whole, with ", `, $ and \ preceded by a backslash and % doubled
# (a field code otherwise); then escaped once more as any string value.
function(mirel_desktop_exec_argument out text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  string(REPLACE "`" "\\`" text "${text}")
  string(REPLACE "$" "\\$" text "${text}")
  string(REPLACE "%" "%%" text "${text}")
  mirel_desktop_string(text "\"${text}\"")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(mirel_xml_text out text)
  string(REPLACE "&" "&amp;" text "${text}")
  string(REPLACE "<" "&lt;" text "${text}")
  string(REPLACE ">" "&gt;" text "${text}")
  string(REPLACE "\"" "&quot;" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

set(_program "${MIREL_INSTALL_APP_FOLDER}/mirel")
mirel_desktop_exec_argument(MIREL_DESKTOP_EXEC "${_program}")
mirel_desktop_string(MIREL_DESKTOP_TRY_EXEC "${_program}")
mirel_desktop_string(MIREL_DESKTOP_NAME "${MIREL_PRODUCT_NAME}")
mirel_desktop_string(MIREL_DESKTOP_COMMENT "${MIREL_DESCRIPTION}")
mirel_xml_text(MIREL_XML_NAME "${MIREL_PRODUCT_NAME}")
mirel_xml_text(MIREL_XML_SUMMARY "${MIREL_SUMMARY}")
mirel_xml_text(MIREL_XML_DESCRIPTION "${MIREL_DESCRIPTION}")
mirel_xml_text(MIREL_XML_AUTHORS "${MIREL_AUTHORS}")

foreach(_file "applications/${MIREL_IDENTIFIER}.desktop:mirel.desktop.in"
              "metainfo/${MIREL_IDENTIFIER}.metainfo.xml:mirel.metainfo.xml.in")
  string(REPLACE ":" ";" _file "${_file}")
  list(GET _file 0 _target)
  list(GET _file 1 _template)
  file(READ "${MIREL_SOURCE_DIR}/app/linux/${_template}" _text)
  string(CONFIGURE "${_text}" _text @ONLY)
  file(WRITE "${MIREL_SHARE_DIR}/${_target}" "${_text}")
  message(STATUS "Installing: ${MIREL_SHARE_DIR}/${_target}")
endforeach()
