#!/usr/bin/env bash
# check_layering.sh SOURCE_DIR: each folder includes only its own headers and
# those of the folders below it, and SDL is included in one gfx file only.
#   gfx      -> gfx
#   image    -> image, gfx
#   geometry -> geometry, gfx
#   game     -> game, geometry, image, gfx
set -u
top=$1
status=0
check() {
  local folder=$1; shift
  local allowed="$*"
  while IFS= read -r hit; do
    file=${hit%%:*}
    inc=$(sed -E 's/.*#include "([^"]+)".*/\1/' <<<"$hit")
    dir=${inc%%/*}
    [ "$dir" = "$inc" ] && continue  # same-folder include without a path
    case " $allowed " in
      *" $dir "*) ;;
      *) echo "layering: $file includes \"$inc\" ($folder may use: $allowed)"; status=1 ;;
    esac
  done < <(grep -rn --include='*.h' --include='*.cpp' -E '^\s*#\s*include "' "$top/$folder" 2>/dev/null | sed "s|$top/||")
}
check gfx gfx
check image image gfx
check geometry geometry gfx
check game game geometry image gfx

sdl_files=$(grep -rl --include='*.h' --include='*.cpp' -E '#\s*include\s*[<"]SDL' \
            "$top/gfx" "$top/image" "$top/geometry" "$top/game" "$top/tools" 2>/dev/null | sed "s|$top/||")
count=$(grep -c . <<<"$sdl_files")
if [ "$count" -gt 1 ]; then
  echo "layering: SDL is included in more than one file:"; echo "$sdl_files"; status=1
fi
[ "$status" -eq 0 ] && echo "layering ok"
exit $status
