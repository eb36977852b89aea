#!/usr/bin/env bash
# run_campaign.sh BUILD_DIR SECONDS [TARGET...]: fuzzes each reader's target
# for SECONDS with a fixed seed, starting from the third-party corpora (when
# present) and the committed crash fixtures, with the format's dictionary when
# there is one. New inputs go to a scratch folder, never into the corpora.
# The test command runs this for about a minute per target; long campaigns
# run it by hand (see docs/reliability.md). Fails when a target finds a crash;
# the crashing input is left in the scratch folder, named in the output. A
# scratch folder of its own (KORVASTRUM_FUZZ_SCRATCH unset) is removed when
# every target passed.
set -u
build=$1; seconds=$2; shift 2
here=$(cd "$(dirname "$0")" && pwd)
corpus=${KORVASTRUM_CORPUS_DIR:-$here/../../shared/corpus}
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(fuzz_bmp fuzz_png fuzz_jpeg)

seeds_for() {
  case $1 in
    fuzz_bmp) echo "$corpus/bmpsuite" ;;
    fuzz_png) echo "$corpus/pngsuite" ;;
    fuzz_jpeg) echo "$corpus/jpeg" ;;
    fuzz_net_packet) echo "$here/seeds/net_packet" ;;
    fuzz_sdp) echo "$here/seeds/sdp" ;;
    fuzz_relay_message) echo "$here/seeds/relay_message" ;;
  esac
}

status=0
if [ -n "${KORVASTRUM_FUZZ_SCRATCH:-}" ]; then
  scratch=$KORVASTRUM_FUZZ_SCRATCH
else
  scratch=$(mktemp -d)
  trap '[ "$status" -eq 0 ] && rm -rf "$scratch"' EXIT
fi
for t in "${targets[@]}"; do
  bin="$build/fuzz/$t"
  [ -x "$bin" ] || { echo "$t: not built at $bin"; status=1; continue; }
  work="$scratch/$t"; mkdir -p "$work/corpus" "$work/artifacts"
  dirs=("$work/corpus")
  [ -d "$here/regressions/$t" ] && dirs+=("$here/regressions/$t")
  seed=$(seeds_for "$t"); [ -d "$seed" ] && dirs+=("$seed")
  dict=()
  name=${t#fuzz_}
  [ -f "$here/$name.dict" ] && dict=(-dict="$here/$name.dict")
  echo "== $t for ${seconds}s (seed 1)"
  if ! "$bin" -seed=1 -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$work/artifacts/" "${dict[@]}" "${dirs[@]}" 2>"$work/log"; then
    echo "$t: FAILED, see $work/log and $work/artifacts/"; tail -n 40 "$work/log"; status=1
  fi
  grep -E '^stat::(number_of_executed_units|peak_rss_mb|new_units_added)|cov: ' "$work/log" | tail -n 4
done
exit $status
