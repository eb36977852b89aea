# The seven sprite files the game loads are named once, in the C++ list
# SPRITE_FILES of game/playfield.h; the build reads them from there into
# KORVASTRUM_SPRITE_FILES (for the package and the browser build), and reads
# them again when that header changes.
set(sprite_list_header ${PROJECT_SOURCE_DIR}/game/playfield.h)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${sprite_list_header})
file(READ ${sprite_list_header} sprite_list_text)
string(REGEX MATCH "SPRITE_FILES\\[\\] = {[^}]*}" sprite_list_text "${sprite_list_text}")
string(REGEX MATCHALL "\"[^\"]+\"" KORVASTRUM_SPRITE_FILES "${sprite_list_text}")
list(TRANSFORM KORVASTRUM_SPRITE_FILES REPLACE "\"" "")
list(LENGTH KORVASTRUM_SPRITE_FILES sprite_count)
if(NOT sprite_count EQUAL 7)
  message(FATAL_ERROR "game/playfield.h: SPRITE_FILES should name seven files, found: ${KORVASTRUM_SPRITE_FILES}")
endif()
