# How the layers are built.
#
# Each folder of the program is one static library that links only the
# libraries of the folders below it:
#
#   korvastrum_gfx       gfx/ without its backends: image buffer, layer, headless twin
#   korvastrum_sdl       gfx/sdl_backend.cpp; SDL2, privately
#   korvastrum_image     image/; zlib and libjpeg, privately
#   korvastrum_geometry  geometry/
#   korvastrum_game      game/
#   korvastrum_net       net/ without its ENet transport: links nothing of ours
#   korvastrum_enet      net/enet_transport.cpp; ENet, privately
#
# Sources include our headers by folder ("gfx/screen.h"), but no target sees
# the source tree as a whole: each folder is reachable only through an
# include root of its own, which a library passes on to whoever links it. An
# include or a call across the layers therefore fails to build.

# korvastrum_include_root(target PUBLIC|PRIVATE folder): target (and, with
# PUBLIC, everyone linking it) may include "folder/...".
function(korvastrum_include_root target scope folder)
  set(root ${PROJECT_BINARY_DIR}/include-roots/${folder})
  file(MAKE_DIRECTORY ${root})
  file(REMOVE ${root}/${folder})
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  target_include_directories(${target} ${scope} ${root})
endfunction()

# korvastrum_layer(target folder sources...): one layer's static library.
# With fuzzing on, every layer carries the fuzzer's coverage instrumentation,
# so each fuzz target sees the branches of the code it drives.
function(korvastrum_layer target folder)
  add_library(${target} STATIC ${ARGN})
  korvastrum_include_root(${target} PUBLIC ${folder})
  if(KORVASTRUM_FUZZ)
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link)
  endif()
endfunction()
