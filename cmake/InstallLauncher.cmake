# Writes the launcher brivane.desktop into the installation folder (run by `cmake --install`,
# with BRV_SOURCE_DIR set). Its Exec line follows the freedesktop desktop-entry rules: the
# program's path stands bare when it holds no reserved character, a form that every
# xdg-open runs (some split the line at spaces and keep quotes); otherwise it is quoted, with
# `"`, `` ` ``, `$` and `\` escaped, then every backslash doubled for the string escape rule.
set(BRV_INSTALL_DIR "${CMAKE_INSTALL_PREFIX}")
set(BRV_EXEC "${CMAKE_INSTALL_PREFIX}/brivane")
string(REPLACE "%" "%%" BRV_EXEC "${BRV_EXEC}")
if(BRV_EXEC MATCHES "[] \t\n\"'\\><~|&;$*?#()`[]")
  string(REPLACE "\\" "\\\\" BRV_EXEC "${BRV_EXEC}")
  string(REPLACE "\"" "\\\"" BRV_EXEC "${BRV_EXEC}")
  string(REPLACE "`" "\\`" BRV_EXEC "${BRV_EXEC}")
  string(REPLACE "$" "\\$" BRV_EXEC "${BRV_EXEC}")
  string(REPLACE "\\" "\\\\" BRV_EXEC "${BRV_EXEC}")
  set(BRV_EXEC "\"${BRV_EXEC}\"")
endif()
configure_file("${BRV_SOURCE_DIR}/deploy/brivane.desktop.in"
               "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/brivane.desktop" @ONLY)
message(STATUS "Installing: $ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/brivane.desktop")
