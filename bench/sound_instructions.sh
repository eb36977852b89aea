#!/usr/bin/env bash
# sound_instructions.sh REPLAY [TICKS]: what mixing the sound costs beside
# the game's own frame, in instructions counted by callgrind in one run of
# `REPLAY SCRIPT --audio FILE` (the korvastrum-replay program) in the assets
# folder, and that without --audio nothing is mixed.
#
# The script is replay_instructions.sh's: for TICKS ticks (1000) both tanks
# speed up, turn and fire and SPACE is held, so both engines hum, shots
# start every frame and the rounds' hits and stings come one after another:
# the most voices the mixer sounds at once.
#
# Per frame that got past its ESC test:
#   game frame   playFrame's instructions less those of the frame observer;
#   mixing       mixShownTick's: one tick of samples mixed;
#   ratio        mixing / game frame. Target: at most 0.05.
# And in a second run without --audio: mixShownTick is never called.
# Exits 1 when a target is missed, 2 when it cannot measure.
set -euo pipefail
replay=${1:?usage: sound_instructions.sh PATH/TO/korvastrum-replay [TICKS]}
ticks=${2:-1000}
target=0.05
assets=$(cd "$(dirname "$0")/../assets" && pwd)
replay=$(cd "$(dirname "$replay")" && pwd)/$(basename "$replay")
command -v valgrind >/dev/null && command -v callgrind_annotate >/dev/null ||
  { echo "sound_instructions.sh: needs valgrind (callgrind, callgrind_annotate)" >&2; exit 2; }

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
for _ in $(seq "$ticks"); do echo "72 75 29 19 32 30 57"; done >"$dir/drive.keys"

# profile NAME ARGS...: the replay under callgrind, annotated into NAME.txt.
profile() {
  local name=$1
  shift
  (cd "$assets" && valgrind --tool=callgrind --callgrind-out-file="$dir/$name.out" \
     "$replay" "$dir/drive.keys" "$@" >"$dir/$name.jsonl" 2>"$dir/$name.log") ||
    { tail -n 20 "$dir/$name.log" >&2; echo "sound_instructions.sh: the run failed" >&2; exit 2; }
  callgrind_annotate --inclusive=yes --threshold=100 "$dir/$name.out" >"$dir/$name.txt"
}
# Inclusive counts; a function inlined into others shows on several lines,
# its own (the largest) holding them all.
largest() { { grep -E "$2" "$dir/$1.txt" || true; } | awk '{ gsub(",", "", $1); if ($1 + 0 > n) n = $1 + 0 } END { print n + 0 }'; }

profile with --audio "$dir/sound.wav"
profile without
frames=$(wc -l <"$dir/with.jsonl")
frame_total=$(largest with ':playFrame\(Match&, Controls const&, FrameObserver const&\) \[')
observer=$(largest with ':\(anonymous namespace\)::onFrameDone\(')
mixing=$(largest with ':mixShownTick\(')
unmixed=$(largest without ':mixShownTick\(')
[ "$frames" -gt 0 ] && [ "$frame_total" -gt 0 ] && [ "$observer" -gt 0 ] && [ "$mixing" -gt 0 ] ||
  { echo "sound_instructions.sh: playFrame, onFrameDone or mixShownTick not found in the profile" >&2; exit 2; }

awk -v frames="$frames" -v all="$frame_total" -v observer="$observer" -v mix="$mixing" -v unmixed="$unmixed" \
    -v target="$target" 'BEGIN {
  game = (all - observer) / frames; mixed = mix / frames; ratio = mixed / game
  printf "frames                   %d\n", frames
  printf "game frame, instructions %.0f\n", game
  printf "mixing, instructions     %.0f\n", mixed
  printf "ratio                    %.4f (target at most %.2f)\n", ratio, target
  printf "mixed without --audio    %d instructions (target 0)\n", unmixed
  exit !(ratio <= target && unmixed == 0)
}'
