#!/usr/bin/env bash
# leak_check.sh BUILD_DIR [replay|images|bad|all]: runs the tools under valgrind
# memcheck and fails on any memory error and on any byte definitely or
# indirectly lost. The verdict is valgrind's own: such an error makes it end
# the run with status 97 (--error-exitcode), which no tool ever gives.
#
#   replay  korvastrum-replay over a key script of random play (at least 5,000
#           ticks from a fixed seed, every one of the six round outcomes, many
#           rounds), written by tests/hardening/random_play.py; the run's JSON
#           output is checked to hold all six outcomes.
#   images  korvastrum-image over every picture file of ../shared/corpus (good
#           and broken ones alike), so that the readers' failure paths are
#           checked to free what they allocated. Skipped when the corpus is
#           absent. Names ending in ".jpeg" are given to the tool through a
#           link ending in ".jpg", so that the JPEG reader sees them.
#   bad     korvastrum-image over the crafted bad pictures of
#           tests/hardening/bad_input.py (sizes that overflow, inflate bombs,
#           junk, empty files), each run under memcheck.
#   all     all three (the default).
#
# Status: 0 clean; 1 an error, a leak or an unexpected exit status; 2 bad
# arguments; 77 skipped (valgrind missing, or nothing to check).
set -uo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
usage() { echo "usage: leak_check.sh BUILD_DIR [replay|images|bad|all]" >&2; exit 2; }
[ $# -ge 1 ] && [ $# -le 2 ] || usage
build=$(cd "$1" 2>/dev/null && pwd) || { echo "leak_check: no build folder $1" >&2; exit 2; }
what=${2:-all}
case "$what" in replay|images|bad|all) ;; *) usage ;; esac

if ! command -v valgrind >/dev/null 2>&1; then
  echo "leak_check: valgrind is not installed, skipped"
  exit 77
fi

# A memcheck error, including a definite or indirect leak, gives this status.
VG_ERROR=97
VALGRIND=(valgrind --tool=memcheck --leak-check=full --errors-for-leak-kinds=definite,indirect
          --show-leak-kinds=definite,indirect --error-exitcode=$VG_ERROR --track-fds=no)
corpus=${KORVASTRUM_CORPUS_DIR:-$top/../shared/corpus}

work=$(mktemp -d "${TMPDIR:-/tmp}/korvastrum-leak.XXXXXX")
trap 'rm -rf "$work"' EXIT

check_replay() {
  local tool=$build/tools/korvastrum-replay
  [ -x "$tool" ] || { echo "leak_check: $tool is not built" >&2; return 1; }
  local dir=$work/replay
  mkdir -p "$dir"
  cp "$top"/assets/*.bmp "$dir"/
  python3 "$top/tests/hardening/random_play.py" --seed 1 --ticks 6000 "$dir/play.txt" || return 1
  echo "replay: $(grep -vc '^#' "$dir/play.txt") ticks of random play under memcheck"
  (cd "$dir" && "${VALGRIND[@]}" --log-file="$dir/valgrind.log" "$tool" play.txt >"$dir/frames.json")
  local status=$?
  sed -n '/HEAP SUMMARY/,$p' "$dir/valgrind.log" | sed 's/^==[0-9]*== //'
  if [ $status -ne 0 ]; then
    echo "FAIL replay: exit status $status"
    sed 's/^==[0-9]*== //' "$dir/valgrind.log" | head -200
    return 1
  fi
  python3 "$top/tests/hardening/check_outcomes.py" --min-rounds 50 --min-frames 4000 <"$dir/frames.json" || {
    echo "FAIL replay: the run did not cover the six outcomes and many rounds"
    return 1
  }
  echo "replay: clean"
}

# check_image FILE: one reader run under memcheck; status 0 (loaded) and 1
# (refused, with its message) are both fine, anything else is a failure.
check_image() {
  local file=$1 tool=$build/tools/korvastrum-image
  local -a VALGRIND ROTATE
  read -ra VALGRIND <<<"$VG_WORDS"
  read -ra ROTATE <<<"$ROTATE_WORDS"
  local id
  id=$(printf '%s' "$file" | md5sum | cut -c1-12)
  local dir=$work/images/$id
  mkdir -p "$dir"
  local name=$file
  case "$file" in
    *.jpeg|*.JPEG) name=$dir/picture.jpg; ln -s "$file" "$name" ;;
  esac
  "${VALGRIND[@]}" --log-file="$dir/valgrind.log" "$tool" "$name" "${ROTATE[@]}" -o "$dir/out.pam" \
    >"$dir/stdout" 2>"$dir/stderr"
  local status=$?
  if [ $status -eq 0 ] || [ $status -eq 1 ]; then
    echo "ok $status $file" >>"$work/images.txt"
    rm -rf "$dir"
    return 0
  fi
  {
    echo "FAIL $file: exit status $status"
    sed 's/^==[0-9]*== //' "$dir/valgrind.log" | grep -v '^$' | head -80
    head -5 "$dir/stderr"
  } >>"$work/failures.txt"
  echo "fail $status $file" >>"$work/images.txt"
  return 1
}

check_images() {
  local tool=$build/tools/korvastrum-image
  [ -x "$tool" ] || { echo "leak_check: $tool is not built" >&2; return 1; }
  if [ ! -d "$corpus" ]; then
    echo "images: no corpus at $corpus, skipped"
    return 77
  fi
  # Also turn the picture when the tool can, so the rotation's own image is
  # checked too.
  ROTATE=()
  if "$tool" "$top/assets/tank.bmp" --rotate 30 >/dev/null 2>&1; then ROTATE=(--rotate 30); fi
  mkdir -p "$work/images"
  : >"$work/images.txt"
  export build work VG_WORDS="${VALGRIND[*]}" ROTATE_WORDS="${ROTATE[*]}"
  export -f check_image
  local files
  files=$(find "$corpus" -type f \( -iname '*.bmp' -o -iname '*.png' -o -iname '*.jpg' -o -iname '*.jpeg' \) | wc -l)
  echo "images: $files corpus files under memcheck${ROTATE[*]:+, each with ${ROTATE[*]}}"
  find "$corpus" -type f \( -iname '*.bmp' -o -iname '*.png' -o -iname '*.jpg' -o -iname '*.jpeg' \) -print0 |
    sort -z |
    xargs -0 -n1 -P2 bash -c 'check_image "$0"'
  local loaded refused failed
  loaded=$(grep -c '^ok 0 ' "$work/images.txt")
  refused=$(grep -c '^ok 1 ' "$work/images.txt")
  failed=$(grep -c '^fail ' "$work/images.txt")
  echo "images: $loaded loaded (status 0), $refused refused (status 1), $failed failed"
  if [ "$failed" -ne 0 ] || [ $((loaded + refused)) -ne "$files" ]; then
    cat "$work/failures.txt" 2>/dev/null
    return 1
  fi
  echo "images: clean (every run: 0 errors, 0 bytes definitely or indirectly lost)"
}

# check_bad_pictures: the bad-input table's picture cases, each tool run
# under memcheck with a log of its own; the table checks every run's exact
# status, so memcheck's 97 fails the case that had the error.
check_bad_pictures() {
  local tool=$build/tools/korvastrum-image
  [ -x "$tool" ] || { echo "leak_check: $tool is not built" >&2; return 1; }
  local logs=$work/bad
  mkdir -p "$logs"
  chmod 711 "$work"; chmod 777 "$logs"  # some cases run as the user nobody
  python3 "$top/tests/hardening/bad_input.py" --image "$tool" --assets "$top/assets" \
    --wrap "${VALGRIND[*]} --log-file=$logs/valgrind.%p.log" >"$work/bad.txt"
  local status=$?
  local runs
  runs=$(find "$logs" -name 'valgrind.*.log' | wc -l)
  echo "bad pictures: $runs runs under memcheck, $(tail -1 "$work/bad.txt")"
  if [ $status -ne 0 ] || [ "$runs" -eq 0 ]; then
    grep -v '^ok' "$work/bad.txt"
    grep -l "ERROR SUMMARY: [1-9]" "$logs"/valgrind.*.log 2>/dev/null | while read -r log; do
      echo "--- $log"
      sed 's/^==[0-9]*== //' "$log" | grep -v '^$' | head -60
    done
    return 1
  fi
  echo "bad pictures: clean (every run: 0 errors, 0 bytes definitely or indirectly lost)"
}

result=0
if [ "$what" = replay ] || [ "$what" = all ]; then
  check_replay || result=1
fi
if [ "$what" = images ] || [ "$what" = all ]; then
  check_images
  status=$?
  if [ $status -eq 77 ] && [ "$what" = images ]; then exit 77; fi
  [ $status -eq 0 ] || [ $status -eq 77 ] || result=1
fi
if [ "$what" = bad ] || [ "$what" = all ]; then
  check_bad_pictures || result=1
fi
exit $result
