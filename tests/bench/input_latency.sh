#!/usr/bin/env bash
# Input latency: a key typed with xdotool → the frame that carries its key-down to the
# composition, against the refresh period measured in the same run (goal: the median within one
# refresh). Keys are typed a little over a quarter second apart, at times that walk across the
# refresh period, so that the presses do not all land at the same phase of it.
#
# The key leaves xdotool somewhere between the moment it is started and the moment it exits, so
# each press gives two figures: from before xdotool started (an upper bound, which includes
# xdotool's own start-up and connection to the X server) and from after it exited (a lower bound).
# The frame's time is when its flush returned (the frame log's wall clock).
#
# Usage: input_latency.sh [BUILD_DIR] [KEYS]   (build by default, 30 keys)
# With ZZ_BENCH_KEEP=DIR the frame log and the press times are copied there.
# Needs zidazuvad and zidazuvad-pack built; runs itself under scripts/with-display when there is
# no display.
set -uo pipefail

source_dir=$(cd "$(dirname "$0")/../.." && pwd)
build_dir=$(cd "${1:-$source_dir/build}" && pwd)
keys=${2:-30}

if [[ -z ${DISPLAY:-} && -z ${ZZ_BENCH_WRAPPED:-} ]]; then
  ZZ_BENCH_WRAPPED=1 exec "$source_dir/scripts/with-display" bash "$0" "$build_dir" "$keys"
fi
source "$source_dir/tests/bench/player_bench.sh"
command -v xdotool >/dev/null || fail_with_stderr "input_latency: xdotool is missing (scripts/bootstrap installs it)"

executable=$(build_clear_only_bundle) || fail_with_stderr "input_latency: the bundle was not built"
log=$work/frames.log
start_player "$executable" "$log"
wait_for_frames "$log" 20 || fail_with_stderr "input_latency: the player presented no frame"
wait_for_window || fail_with_stderr "input_latency: the player's window did not show"
xdotool windowactivate --sync "$window" 2>/dev/null
nap 0.5

: >"$work/presses"
for ((i = 0; i < keys; i++)); do
  now_ns before
  xdotool key --delay 0 a
  now_ns after
  echo "$before $after" >>"$work/presses"
  # 250 ms plus a step of 1.3 ms a press: the presses sample the whole refresh period.
  nap "$(awk -v i="$i" 'BEGIN {printf "%.4f", 0.25 + (i % 13) * 0.0013}')"
done
nap 0.3
stop_player
[[ -n ${ZZ_BENCH_KEEP:-} ]] && cp "$log" "$work/presses" "$ZZ_BENCH_KEEP/"

# Key-down frames (event type 10; a link tick or an event pulse, whichever took the key from the
# queue) matched to the presses: each press gets the first key-down frame presented after it
# began and before the next press began, or none.
awk '$4 == 10 {print $3}' "$log" >"$work/keydown.frames"
period=$(awk '$5 == "link" {if (n++) print $1 - previous; previous = $1}' "$log" | median)
awk '
  NR == FNR { frame[frames++] = $1; next }
  { before[presses] = $1; after[presses++] = $2 }
  END {
    f = 0
    for (k = 0; k < presses; k++) {
      while (f < frames && frame[f] < before[k]) f++
      if (f == frames || (k + 1 < presses && frame[f] >= before[k + 1])) { missing++; continue }
      print (frame[f] - before[k]) / 1e6, (frame[f] - after[k]) / 1e6, (after[k] - before[k]) / 1e6
    }
    if (missing) printf "%d press(es) reached no frame before the next press\n", missing > "/dev/stderr"
  }
' "$work/keydown.frames" "$work/presses" >"$work/latency"

matched=$(grep -c '' "$work/latency")
((matched > 0)) || fail_with_stderr "input_latency: no key-down reached a frame"
upper=$(cut -d' ' -f1 "$work/latency" | median)
lower=$(cut -d' ' -f2 "$work/latency" | median)
xdotool_ms=$(cut -d' ' -f3 "$work/latency" | median)
period_ms=$(awk -v p="$period" 'BEGIN {printf "%.3f", p / 1e6}')
echo "key typed with xdotool -> frame carrying its key-down, $matched of $keys presses, under Xvfb"
echo "  refresh period: $period_ms ms"
echo "  median from xdotool's start: $upper ms; from its exit: $lower ms (xdotool itself: median $xdotool_ms ms)"
awk -v u="$upper" -v l="$lower" -v p="$period_ms" 'BEGIN {
  printf "  in refreshes: %.2f (from start) .. %.2f (from exit); goal <= 1: %s\n", u / p, l / p,
         (u <= p) ? "ok" : (l <= p) ? "ok from exit, not from start" : "MISSED"
}'
