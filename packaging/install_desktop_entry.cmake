# Writes the menu entry at install time, when the prefix is known: its Exec
# and TryExec name the game under CMAKE_INSTALL_PREFIX, so an entry installed
# into ~/.local starts the game installed there.
#
# Set by the install rule: KORVASTRUM_APP_ID, KORVASTRUM_INSTALL_GAMEDIR,
# KORVASTRUM_INSTALL_DATADIR, KORVASTRUM_DESKTOP_TEMPLATE (korvastrum.desktop.in)
# and KORVASTRUM_DESKTOP_WORK (a build folder for the written entry).

cmake_path(ABSOLUTE_PATH KORVASTRUM_INSTALL_GAMEDIR BASE_DIRECTORY "${CMAKE_INSTALL_PREFIX}"
           NORMALIZE OUTPUT_VARIABLE game_dir)
cmake_path(ABSOLUTE_PATH KORVASTRUM_INSTALL_DATADIR BASE_DIRECTORY "${CMAKE_INSTALL_PREFIX}"
           NORMALIZE OUTPUT_VARIABLE data_dir)
set(game "${game_dir}/korvastrum")

string(ASCII 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26 27 28 29 30 31 127
       control_characters)
if(game MATCHES "[${control_characters}]")
  message(FATAL_ERROR "The game's path holds a control character, which a menu entry cannot carry: ${game}")
endif()

# A string value of the entry: a backslash is written as two.
string(REPLACE "\\" "\\\\" DESKTOP_TRYEXEC "${game}")

# Exec takes the program as an argument: a path with a reserved character is
# quoted, with ", `, $ and \ escaped inside the quotes; % is always doubled.
# The string-value rule above then applies on top.
set(exec "${game}")
if(exec MATCHES "[] \t\"'\\><~|&;$*?#()`[]")
  string(REPLACE "\\" "\\\\" exec "${exec}")
  string(REPLACE "\"" "\\\"" exec "${exec}")
  string(REPLACE "`" "\\`" exec "${exec}")
  string(REPLACE "$" "\\$" exec "${exec}")
  set(exec "\"${exec}\"")
endif()
string(REPLACE "%" "%%" exec "${exec}")
string(REPLACE "\\" "\\\\" DESKTOP_EXEC "${exec}")

configure_file("${KORVASTRUM_DESKTOP_TEMPLATE}" "${KORVASTRUM_DESKTOP_WORK}/${KORVASTRUM_APP_ID}.desktop" @ONLY)
file(INSTALL "${KORVASTRUM_DESKTOP_WORK}/${KORVASTRUM_APP_ID}.desktop"
     DESTINATION "${data_dir}/applications")
