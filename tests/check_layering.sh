#!/usr/bin/env bash
# check_layering.sh SOURCE_DIR: what the build cannot see of the layering.
#
# The build already refuses an include or a call across the layers (each
# library sees only its own and lower folders; cmake/layers.cmake). Two ways
# around that remain, and this looks for both:
#   - a system header the compiler finds anyway: SDL belongs to one file,
#     gfx/sdl_backend.cpp, and emscripten's (the JavaScript glue) to one,
#     gfx/web_backend.cpp, and to no other file of the program or its tools;
#   - an include by relative path ("../image/bmp.h"), which reaches past the
#     include roots.
set -u
top=$1
status=0
folders=(gfx image geometry game tools web)

sdl_files=$(grep -rlE --include='*.h' --include='*.cpp' '#\s*include\s*[<"](SDL2/)?SDL' \
            "${folders[@]/#/$top/}" 2>/dev/null | sed "s|$top/||")
for f in $sdl_files; do
  if [ "$f" != gfx/sdl_backend.cpp ]; then
    echo "layering: $f includes SDL (only gfx/sdl_backend.cpp may)"; status=1
  fi
done

glue_files=$(grep -rlE --include='*.h' --include='*.cpp' '#\s*include\s*[<"]emscripten' \
             "${folders[@]/#/$top/}" 2>/dev/null | sed "s|$top/||")
for f in $glue_files; do
  if [ "$f" != gfx/web_backend.cpp ]; then
    echo "layering: $f includes emscripten (only gfx/web_backend.cpp may)"; status=1
  fi
done

while IFS= read -r hit; do
  [ -n "$hit" ] || continue
  echo "layering: relative include past the include roots: $hit"; status=1
done < <(grep -rnE --include='*.h' --include='*.cpp' '#\s*include\s*"\.\./' \
         "${folders[@]/#/$top/}" 2>/dev/null | sed "s|$top/||")

[ "$status" -eq 0 ] && echo "layering ok"
exit $status
