#!/usr/bin/env bash
# How many display-link ticks the player renders on time while it plays a clear-only bundle, and
# how much of one core it uses meanwhile: the link sleeps between ticks, so a player that polls
# or spins shows here.
#
# A tick is on time when its frame was presented (the flush returned) before the next tick was
# due: within one refresh period of the link's output time. Ticks the link passed over (a gap in
# the output times) count as missed. The window is 1 s after the first frame to SECONDS later;
# CPU is the player's user + system time over the same window (/proc/PID/stat).
#
# Usage: display_link_on_time.sh [BUILD_DIR] [SECONDS]   (build by default, 10 s)
# Needs zidazuvad and zidazuvad-pack built; runs itself under scripts/with-display when there is
# no display.
set -uo pipefail

source_dir=$(cd "$(dirname "$0")/../.." && pwd)
build_dir=$(cd "${1:-$source_dir/build}" && pwd)
seconds=${2:-10}

if [[ -z ${DISPLAY:-} && -z ${ZZ_BENCH_WRAPPED:-} ]]; then
  ZZ_BENCH_WRAPPED=1 exec "$source_dir/scripts/with-display" bash "$0" "$build_dir" "$seconds"
fi
source "$source_dir/tests/bench/player_bench.sh"

executable=$(build_clear_only_bundle) || fail_with_stderr "display_link_on_time: the bundle was not built"
log=$work/frames.log
start_player "$executable" "$log"
wait_for_frames "$log" 20 || fail_with_stderr "display_link_on_time: the player presented no frame"
nap 1

ticks_per_second=$(getconf CLK_TCK)
now_ns from
cpu_from=$(cpu_ticks "$player_pid")
nap "$seconds"
now_ns to
cpu_to=$(cpu_ticks "$player_pid")
stop_player

# The link's frames inside the window (event pulses are not ticks), and the period: the median step between their output times (a
# passed-over tick makes a longer step).
awk -v from="$from" -v to="$to" '$5 == "link" && $3 >= from && $3 <= to' "$log" >"$work/window.log"
frames=$(grep -c '' "$work/window.log")
((frames >= 2)) || fail_with_stderr "display_link_on_time: fewer than two frames in the window"
period=$(awk 'NR > 1 {print $1 - previous} {previous = $1}' "$work/window.log" | median)
lateness=$(awk '{print $2 - $1}' "$work/window.log" | sort -g)
percentile() { awk -v p="$1" '{v[NR] = $1} END {print v[int(p * (NR - 1)) + 1] / 1e6}' <<<"$lateness"; }

awk -v from="$from" -v to="$to" -v cpu=$((cpu_to - cpu_from)) -v hz="$ticks_per_second" \
  -v period="$period" -v median="$(percentile 0.5)" -v p99="$(percentile 0.99)" \
  -v worst="$(percentile 1)" '
  NR == 1 { first = $1 }
  { last = $1; n++; if ($2 - $1 < period) onTime++ }
  END {
    deadlines = int((last - first) / period + 0.5) + 1
    wall = (to - from) / 1e9
    cpuShare = cpu / hz / wall
    printf "clear-only bundle under Xvfb, %.1f s, refresh period %.3f ms\n", wall, period / 1e6
    printf "  %d frames presented for %d ticks; output time to presented: median %.3f ms, 99th %.3f ms, worst %.3f ms\n",
           n, deadlines, median, p99, worst
    printf "  ticks rendered on time: %.2f %% (goal >= 99.5 %%) %s\n", 100 * onTime / deadlines,
           (onTime / deadlines >= 0.995) ? "ok" : "MISSED"
    printf "  player cpu: %.2f %% of one core (goal <= 5 %%) %s\n", 100 * cpuShare,
           (cpuShare <= 0.05) ? "ok" : "MISSED"
  }' "$work/window.log"
