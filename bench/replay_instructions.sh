#!/usr/bin/env bash
# replay_instructions.sh REPLAY [TICKS]: what the replay tool's JSON line and
# the sound's mixing cost beside the game's own frame, in instructions
# counted by callgrind in runs of `REPLAY SCRIPT` (the korvastrum-replay
# program) in the assets folder: one without --audio, one with it.
#
# The script holds, for TICKS ticks (1000), green's faster, left and fire
# keys, blue's faster, left and fire keys and SPACE: both tanks drive in
# circles and keep all 26 bullet slots busy, so each line carries the most
# numbers a frame can give, both engines hum, shots start every frame, and
# the rounds their hits (and stings) end start again at once: the most
# voices the mixer sounds at once.
#
# Per frame that got past its ESC test, without --audio:
#   game frame   playFrame's instructions less those of the frame observer
#                (moving, drawing, testing, presenting);
#   JSON line    the observer's: the line built and written to stdout;
#   ratio        (game frame + JSON line) / game frame. Target: at most 1.33.
# With --audio FILE:
#   mixing       mixShownTick's: one tick of sound mixed (game/sound.h);
#   ratio        mixing / game frame. Target: at most 0.05.
# Without --audio mixShownTick must not run at all, and the game frame must
# be the same in both runs.
# Exits 1 when a target is missed, 2 when it cannot measure.
set -euo pipefail
replay=${1:?usage: replay_instructions.sh PATH/TO/korvastrum-replay [TICKS]}
ticks=${2:-1000}
line_target=1.33
mix_target=0.05
assets=$(cd "$(dirname "$0")/../assets" && pwd)
replay=$(cd "$(dirname "$replay")" && pwd)/$(basename "$replay")
command -v valgrind >/dev/null && command -v callgrind_annotate >/dev/null ||
  { echo "replay_instructions.sh: needs valgrind (callgrind, callgrind_annotate)" >&2; exit 2; }

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
for _ in $(seq "$ticks"); do echo "72 75 29 19 32 30 57"; done >"$dir/drive.keys"

# profile NAME ARGS...: one run under callgrind, annotated into NAME.txt.
profile() {
  local name=$1
  shift
  (cd "$assets" && valgrind --tool=callgrind --callgrind-out-file="$dir/$name.out" \
     "$replay" "$dir/drive.keys" "$@" >"$dir/$name.jsonl" 2>"$dir/$name.log") ||
    { tail -n 20 "$dir/$name.log" >&2; echo "replay_instructions.sh: the run failed" >&2; exit 2; }
  callgrind_annotate --inclusive=yes --threshold=100 "$dir/$name.out" >"$dir/$name.txt"
}
# Inclusive counts; a function inlined into others shows on several lines,
# its own (the largest) holding them all.
largest() { { grep -E "$2" "$dir/$1.txt" || true; } | awk '{ gsub(",", "", $1); if ($1 + 0 > n) n = $1 + 0 } END { print n + 0 }'; }
PLAY_FRAME=':playFrame\(Match&, Controls const&, FrameObserver const&\) \['
OBSERVER=':\(anonymous namespace\)::onFrameDone\('
MIX=':mixShownTick\('

profile plain
profile sound --audio "$dir/sound.wav"
frames=$(wc -l <"$dir/plain.jsonl")
frame_total=$(largest plain "$PLAY_FRAME")
observer=$(largest plain "$OBSERVER")
unmixed=$(largest plain "$MIX")
sound_frame_total=$(largest sound "$PLAY_FRAME")
sound_observer=$(largest sound "$OBSERVER")
mixing=$(largest sound "$MIX")
[ "$frames" -gt 0 ] && [ "$frame_total" -gt 0 ] && [ "$observer" -gt 0 ] && [ "$mixing" -gt 0 ] ||
  { echo "replay_instructions.sh: playFrame, onFrameDone or mixShownTick not found in the profile" >&2; exit 2; }

awk -v frames="$frames" -v all="$frame_total" -v json="$observer" -v target="$line_target" \
    -v sall="$sound_frame_total" -v sobserver="$sound_observer" -v mix="$mixing" -v unmixed="$unmixed" \
    -v mtarget="$mix_target" 'BEGIN {
  game = (all - json) / frames; line = json / frames; ratio = all / (all - json)
  sgame = (sall - sobserver) / frames; mixed = mix / frames; mratio = mixed / sgame
  printf "frames                   %d\n", frames
  printf "game frame, instructions %.0f\n", game
  printf "JSON line, instructions  %.0f\n", line
  printf "frame with its line      %.0f\n", game + line
  printf "ratio                    %.3f (target at most %.2f)\n", ratio, target
  printf "with --audio:\n"
  printf "game frame, instructions %.0f (the same: %s)\n", sgame, sgame == game ? "yes" : "no"
  printf "mixing, instructions     %.0f\n", mixed
  printf "ratio                    %.4f (target at most %.2f)\n", mratio, mtarget
  printf "mixed without --audio    %d instructions (target 0)\n", unmixed
  exit !(ratio <= target && mratio <= mtarget && unmixed == 0 && sgame == game)
}'
