#!/usr/bin/env bash
# check_layering.sh SOURCE_DIR: what the build cannot see of the layering.
#
# The build already refuses an include or a call across the layers (each
# library sees only its own and lower folders; cmake/layers.cmake). Two ways
# around that remain, and this looks for both:
#   - a system header the compiler finds anyway: SDL belongs to the SDL
#     backend's files, gfx/sdl_*, emscripten's (the JavaScript glue) to two,
#     gfx/web_backend.cpp and net/web_transport.cpp, and ENet to one,
#     net/enet_transport.cpp, libnice, usrsctp and OpenSSL to one,
#     net/rtc_peer.cpp, and to no
#     other file of the program or its tools (gfx/sdl_backend.h, the one the
#     game includes, has none of SDL);
#   - an include with a ".." segment anywhere in its path ("../image/bmp.h",
#     "gfx/../image/load_reason.h"), which reaches past the include roots.
set -u
top=$1
status=0
folders=(gfx image geometry game net tools web)

# only_in NAME PATTERN GLOB: of the program's sources, only files whose path
# matches GLOB may include headers matching PATTERN.
only_in() {
  local f
  for f in $(grep -rlE --include='*.h' --include='*.cpp' "#\s*include\s*[<\"]$2" \
             "${folders[@]/#/$top/}" 2>/dev/null | sed "s|$top/||"); do
    # shellcheck disable=SC2053
    if [[ $f != $3 || $f == gfx/sdl_backend.h ]]; then
      echo "layering: $f includes $1 (only $3 may)"; status=1
    fi
  done
}
only_in SDL '(SDL2/)?SDL' 'gfx/sdl_*'
only_in Xlib 'X11/' 'gfx/sdl_*'
only_in emscripten emscripten '@(gfx/web_backend.cpp|net/web_transport.cpp)'
only_in ENet enet/ net/enet_transport.cpp
only_in libnice nice/ net/rtc_peer.cpp
only_in usrsctp usrsctp net/rtc_peer.cpp
only_in OpenSSL openssl/ net/rtc_peer.cpp

while IFS= read -r hit; do
  [ -n "$hit" ] || continue
  echo "layering: include with a \"..\" segment, past the include roots: $hit"; status=1
done < <(grep -rnE --include='*.h' --include='*.cpp' '#\s*include\s*[<"]([^">]*/)?\.\.(/|[">])' \
         "${folders[@]/#/$top/}" 2>/dev/null | sed "s|$top/||")

[ "$status" -eq 0 ] && echo "layering ok"
exit $status
