#!/usr/bin/env bash
# Start-up: from exec to the first frame presented, for the player on a clear-only bundle and for
# bare_gl_window (SDL and GL alone: a window, a GL 3.3 core context, one clear, one swap), in
# turns on the same display, so that both see the same machine. A third contender is the same
# bundle without its lib/ and Resources/Fonts/: its player finds its libraries and font on the
# system, as in the build folder; a self-contained bundle should start no slower. The player's first frame is the
# first line of its frame log; the bare program prints its own. Both report the wall clock just
# after the swap, and the clock is read here just before each start, the same way for both.
#
# Usage: first_frame.sh [BUILD_DIR] [RUNS]   (build by default, 9 runs of each)
# Needs zidazuvad, zidazuvad-pack and bare_gl_window built; runs itself under
# scripts/with-display when there is no display.
set -uo pipefail

source_dir=$(cd "$(dirname "$0")/../.." && pwd)
build_dir=$(cd "${1:-$source_dir/build}" && pwd)
runs=${2:-9}

if [[ -z ${DISPLAY:-} && -z ${ZZ_BENCH_WRAPPED:-} ]]; then
  ZZ_BENCH_WRAPPED=1 exec "$source_dir/scripts/with-display" bash "$0" "$build_dir" "$runs"
fi
source "$source_dir/tests/bench/player_bench.sh"

bare=$build_dir/bin/bare_gl_window
[[ -x $bare ]] || fail_with_stderr "first_frame: $bare is missing (build the bare_gl_window target)"
executable=$(build_clear_only_bundle) || fail_with_stderr "first_frame: the bundle was not built"
mkdir -p "$work/System"
cp -r "$(dirname "$executable")" "$work/System/"
rm -rf "$work/System/ClearOnly/lib" "$work/System/ClearOnly/Resources/Fonts"
on_system=$work/System/ClearOnly/ClearOnly

# bare_once: milliseconds from exec to the bare program's swap.
bare_once() {
  local out=$work/bare.out
  local started
  now_ns started
  "$bare" >"$out" 2>>"$work/player.stderr" &
  wait $!
  local presented
  presented=$(awk '/^first frame presented/ {print $4}' "$out")
  [[ -n $presented ]] || return 1
  echo $(((presented - started) / 1000)) | awk '{print $1 / 1000}'
}

# One of each first, not counted: file caches, the X server's and the window manager's first
# clients.
bare_once >/dev/null || fail_with_stderr "first_frame: bare_gl_window presented nothing"
first_frame_ms "$executable" >/dev/null || fail_with_stderr "first_frame: the player presented no frame"
first_frame_ms "$on_system" >/dev/null || fail_with_stderr "first_frame: the player presented no frame"

: >"$work/bare.ms"
: >"$work/player.ms"
: >"$work/ratio"
: >"$work/system.ms"
for ((i = 0; i < runs; i++)); do
  nap 0.3
  b=$(bare_once) || fail_with_stderr "first_frame: bare_gl_window presented nothing"
  nap 0.3
  read -r p link < <(first_frame_ms "$executable") || fail_with_stderr "first_frame: the player presented no frame"
  echo "$b" >>"$work/bare.ms"
  echo "$p" >>"$work/player.ms"
  echo "$link" >>"$work/link.ms"
  awk -v p="$p" -v b="$b" 'BEGIN {print p / b}' >>"$work/ratio"
  nap 0.3
  read -r s _ < <(first_frame_ms "$on_system") || fail_with_stderr "first_frame: the player presented no frame"
  echo "$s" >>"$work/system.ms"
done

bare_median=$(median <"$work/bare.ms")
player_median=$(median <"$work/player.ms")
ratio=$(awk -v p="$player_median" -v b="$bare_median" 'BEGIN {printf "%.2f", p / b}')
echo "exec -> first frame presented, $runs runs each, in turns, under Xvfb"
echo "  bare SDL+GL window: median $bare_median ms (runs: $(sort -g "$work/bare.ms" | tr '\n' ' '))"
echo "  player, clear-only bundle: median $player_median ms (runs: $(sort -g "$work/player.ms" | tr '\n' ' '))"
echo "  player, first frame of the display link: median $(median <"$work/link.ms") ms"
echo "  ratio of the medians: $ratio; median of the ratios run by run: $(median <"$work/ratio")"
awk -v r="$ratio" 'BEGIN {printf "  goal <= 1.3x %s\n", (r <= 1.3) ? "ok" : "MISSED"}'
system_median=$(median <"$work/system.ms")
echo "  the same without lib/ and Resources/Fonts/ (the system's): median $system_median ms (runs: $(sort -g "$work/system.ms" | tr '\n' ' '))"
awk -v p="$player_median" -v s="$system_median" 'BEGIN {printf "  bundle / system libraries: %.2f; goal <= 1.05x (no slower, within noise) %s\n", p / s, (p <= 1.05 * s) ? "ok" : "MISSED"}'
