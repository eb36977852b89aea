# How the layers are built.
#
# Each folder of the program is one static library that links only the
# libraries of the folders below it; a folder's platform backends and
# transports are libraries of their own beside it, each built only for its
# platform (the desktop's, or the browser's with emscripten):
#
#   korvastrum_gfx       gfx/ without its backends: image buffer, layer, headless twin
#   korvastrum_sdl       gfx/sdl_*.cpp, desktop: window, painting, pads, the X
#                        server going away; SDL2 and Xlib, privately
#   korvastrum_web       gfx/web_backend.cpp, browser: canvas, keys and pads,
#                        with its JavaScript library gfx/web_backend.js
#   korvastrum_image     image/; zlib and libjpeg, privately
#   korvastrum_sin_cos   geometry/sin_cos.cpp: links nothing of ours
#   korvastrum_geometry  geometry/ but the sine
#   korvastrum_rules     game/'s rules (match, tanks, bullets, the step and the
#                        tick, the computer, online's input and state bytes):
#                        links korvastrum_sin_cos and korvastrum_net, not the
#                        screen layer, so that a rule draws nothing
#   korvastrum_game      game/ but the rules; links geometry, image, gfx and,
#                        for online play, korvastrum_net
#   korvastrum_net       net/ without its transports (the session with its sync
#                        layer and time sync, the wire format, the tests' link
#                        pair): links nothing of ours
#   korvastrum_enet      net/enet_transport.cpp, desktop; ENet, privately
#   korvastrum_rtc       net/rtc_peer.cpp, desktop: the page's WebRTC data
#                        channel; libnice, OpenSSL and usrsctp, privately
#   korvastrum_webrtc    net/web_transport.cpp and net/web_watch.cpp, browser:
#                        the WebRTC data channel and a watcher's relay socket,
#                        with their JavaScript libraries (net/web_*.js)
#
# The programs add a backend and a transport to the game: korvastrum links
# korvastrum_sdl and korvastrum_enet, the browser's korvastrum-web (web/)
# korvastrum_web and korvastrum_webrtc, and the replay tool (tools/), which
# plays on the headless twin, korvastrum_enet alone.
#
# Sources include our headers by folder ("gfx/screen.h"), but no target sees
# the source tree as a whole: each folder is reachable only through an
# include root of its own, which a library passes on to whoever links it. An
# include or a call across the layers therefore fails to build.
#
# A layer may also keep private headers (its readers' internals): those are
# left out of the root it passes on, so the layers above cannot include them.
# The layer's own sources, and the tests, fuzz targets and benchmarks that
# ask for it with korvastrum_include_root(target PRIVATE folder), see the
# whole folder.

# korvastrum_include_root(target PUBLIC|PRIVATE folder): target (and, with
# PUBLIC, everyone linking it) may include "folder/...".
function(korvastrum_include_root target scope folder)
  set(root ${PROJECT_BINARY_DIR}/include-roots/${folder})
  file(MAKE_DIRECTORY ${root})
  file(REMOVE ${root}/${folder})
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  target_include_directories(${target} ${scope} ${root})
endfunction()

# korvastrum_public_root(target folder private...): everyone linking target
# may include "folder/..." for every header of the folder but the private
# ones (paths inside the folder): a root of links to the others, made again
# when the folder's headers change.
function(korvastrum_public_root target folder)
  set(root ${PROJECT_BINARY_DIR}/include-roots/${folder}-public)
  file(REMOVE_RECURSE ${root})
  file(GLOB_RECURSE headers RELATIVE ${PROJECT_SOURCE_DIR}/${folder} CONFIGURE_DEPENDS
       ${PROJECT_SOURCE_DIR}/${folder}/*.h)
  foreach(header ${headers})
    if(header IN_LIST ARGN)
      continue()
    endif()
    get_filename_component(sub ${header} DIRECTORY)
    file(MAKE_DIRECTORY ${root}/${folder}/${sub})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder}/${header} ${root}/${folder}/${header} SYMBOLIC)
  endforeach()
  target_include_directories(${target} INTERFACE ${root})
endfunction()

# korvastrum_layer(target folder sources... [PRIVATE_HEADERS header...]): one
# layer's static library; the private headers (paths inside the folder) stay
# out of what it passes on. With fuzzing on, every layer carries the fuzzer's
# coverage instrumentation, so each fuzz target sees the branches of the code
# it drives.
function(korvastrum_layer target folder)
  cmake_parse_arguments(LAYER "" "" "PRIVATE_HEADERS" ${ARGN})
  add_library(${target} STATIC ${LAYER_UNPARSED_ARGUMENTS})
  if(LAYER_PRIVATE_HEADERS)
    korvastrum_include_root(${target} PRIVATE ${folder})
    korvastrum_public_root(${target} ${folder} ${LAYER_PRIVATE_HEADERS})
  else()
    korvastrum_include_root(${target} PUBLIC ${folder})
  endif()
  if(KORVASTRUM_FUZZ)
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link)
  endif()
endfunction()
