#!/usr/bin/env bash
# Start-up of a self-contained bundle: exec -> first frame presented for the clear-only bundle as
# zidazuvad-pack builds it (libraries from its lib/, the font from its Resources/Fonts/), against
# the same bundle without those folders, whose player finds everything on the system as it does
# in the build folder. In turns on the same display; the goal is no slower.
#
# Usage: bundle_start.sh [BUILD_DIR] [RUNS]   (build by default, 9 runs of each)
# Needs zidazuvad and zidazuvad-pack built; runs itself under scripts/with-display when there is
# no display.
set -uo pipefail

source_dir=$(cd "$(dirname "$0")/../.." && pwd)
build_dir=$(cd "${1:-$source_dir/build}" && pwd)
runs=${2:-9}

if [[ -z ${DISPLAY:-} && -z ${ZZ_BENCH_WRAPPED:-} ]]; then
  ZZ_BENCH_WRAPPED=1 exec "$source_dir/scripts/with-display" bash "$0" "$build_dir" "$runs"
fi
source "$source_dir/tests/bench/player_bench.sh"

bundled=$(build_clear_only_bundle) || fail_with_stderr "bundle_start: the bundle was not built"
mkdir -p "$work/System"
cp -r "$work/ClearOnly" "$work/System/" && rm -rf "$work/System/ClearOnly/lib" \
  "$work/System/ClearOnly/Resources/Fonts"
system=$work/System/ClearOnly/ClearOnly

# One of each first, not counted: file caches, the X server's first clients.
first_frame_ms "$bundled" >/dev/null || fail_with_stderr "bundle_start: the bundle presented no frame"
first_frame_ms "$system" >/dev/null || fail_with_stderr "bundle_start: the player presented no frame"

: >"$work/bundled.ms"
: >"$work/system.ms"
: >"$work/ratio"
for ((i = 0; i < runs; i++)); do
  nap 0.3
  read -r b _ < <(first_frame_ms "$bundled") || fail_with_stderr "bundle_start: no frame"
  nap 0.3
  read -r s _ < <(first_frame_ms "$system") || fail_with_stderr "bundle_start: no frame"
  echo "$b" >>"$work/bundled.ms"
  echo "$s" >>"$work/system.ms"
  awk -v b="$b" -v s="$s" 'BEGIN {print b / s}' >>"$work/ratio"
done

bundled_median=$(median <"$work/bundled.ms")
system_median=$(median <"$work/system.ms")
ratio=$(awk -v b="$bundled_median" -v s="$system_median" 'BEGIN {printf "%.2f", b / s}')
echo "exec -> first frame presented, $runs runs each, in turns, under Xvfb"
echo "  bundle, its own libraries: median $bundled_median ms (runs: $(sort -g "$work/bundled.ms" | tr '\n' ' '))"
echo "  system libraries:          median $system_median ms (runs: $(sort -g "$work/system.ms" | tr '\n' ' '))"
echo "  ratio of the medians: $ratio; median of the ratios run by run: $(median <"$work/ratio")"
awk -v r="$ratio" 'BEGIN {printf "  goal <= 1.05x (no slower, within noise) %s\n", (r <= 1.05) ? "ok" : "MISSED"}'
