# Run by the install step: writes the launcher LV_LAUNCHER_ID.desktop for the
# installed LV_LAUNCHER_PROGRAM (see CMakeLists.txt for the other variables).

if(IS_ABSOLUTE "${LV_LAUNCHER_BINDIR}")
  set(program "${LV_LAUNCHER_BINDIR}/${LV_LAUNCHER_PROGRAM}")
else()
  set(program "${CMAKE_INSTALL_PREFIX}/${LV_LAUNCHER_BINDIR}/${LV_LAUNCHER_PROGRAM}")
endif()
if(program MATCHES "[\n\r\t]")
  message(FATAL_ERROR "A launcher cannot name a program whose path holds a line break or tab: ${program}")
endif()

# Exec quoting as desktop entries want it: '%' doubled (field codes), a path
# with a reserved character in double quotes with '"', '`', '$' and '\'
# escaped, and then every '\' doubled once more by the value escaping.
string(REPLACE "%" "%%" exec "${program}")
if(exec MATCHES "[] \"'\\\\><~|&;$*?#()`[]")
  string(REPLACE "\\" "\\\\" exec "${exec}")
  string(REPLACE "\"" "\\\"" exec "${exec}")
  string(REPLACE "`" "\\`" exec "${exec}")
  string(REPLACE "$" "\\$" exec "${exec}")
  set(exec "\"${exec}\"")
endif()
string(REPLACE "\\" "\\\\" exec "${exec}")

string(CONCAT text
  "[Desktop Entry]\n"
  "Type=Application\n"
  "Version=1.0\n"
  "Name=${LV_LAUNCHER_PROGRAM}\n"
  "GenericName=${LV_LAUNCHER_GENERIC}\n"
  "GenericName[de]=${LV_LAUNCHER_GENERIC_DE}\n"
  "Comment=${LV_LAUNCHER_COMMENT}\n"
  "Comment[de]=${LV_LAUNCHER_COMMENT_DE}\n"
  "Exec=${exec}${LV_LAUNCHER_FIELD_CODE}\n"
  "Icon=${LV_LAUNCHER_ID}\n"
  "Terminal=false\n"
  "Categories=Utility;Archiving;\n")

set(file "${CMAKE_INSTALL_PREFIX}/${LV_LAUNCHER_APPDIR}/${LV_LAUNCHER_ID}.desktop")
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${file}")
message(STATUS "Installing: $ENV{DESTDIR}${file}")
file(WRITE "$ENV{DESTDIR}${file}" "${text}")
