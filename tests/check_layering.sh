#!/usr/bin/env bash
# check_layering.sh SOURCE_DIR: what the build cannot see of the layering.
#
# The build already refuses an include or a call across the layers (each
# library sees only its own and lower folders; cmake/layers.cmake). Two ways
# around that remain, and this looks for both:
#   - a system header the compiler finds anyway: SDL belongs to one file,
#     gfx/sdl_backend.cpp, emscripten's (the JavaScript glue) to one,
#     gfx/web_backend.cpp, and ENet to one, net/enet_transport.cpp, and to no
#     other file of the program or its tools;
#   - an include with a ".." segment anywhere in its path ("../image/bmp.h",
#     "gfx/../image/load_reason.h"), which reaches past the include roots.
set -u
top=$1
status=0
folders=(gfx image geometry game net tools web)

# only_one_file NAME PATTERN FILE: FILE alone of the program's sources may
# include headers matching PATTERN.
only_one_file() {
  local f
  for f in $(grep -rlE --include='*.h' --include='*.cpp' "#\s*include\s*[<\"]$2" \
             "${folders[@]/#/$top/}" 2>/dev/null | sed "s|$top/||"); do
    if [ "$f" != "$3" ]; then
      echo "layering: $f includes $1 (only $3 may)"; status=1
    fi
  done
}
only_one_file SDL '(SDL2/)?SDL' gfx/sdl_backend.cpp
only_one_file emscripten emscripten gfx/web_backend.cpp
only_one_file ENet enet/ net/enet_transport.cpp

while IFS= read -r hit; do
  [ -n "$hit" ] || continue
  echo "layering: include with a \"..\" segment, past the include roots: $hit"; status=1
done < <(grep -rnE --include='*.h' --include='*.cpp' '#\s*include\s*[<"]([^">]*/)?\.\.(/|[">])' \
         "${folders[@]/#/$top/}" 2>/dev/null | sed "s|$top/||")

[ "$status" -eq 0 ] && echo "layering ok"
exit $status
