#!/usr/bin/env bash
# The player's resident memory over a long run with a user's events: the parameters example plays
# while xdotool moves the pointer, clicks, types and moves and resizes the window about three
# times a second. Every 10 s the player's RSS, threads and open files are read (/proc/PID);
# the report gives the median RSS of each interval and the growth per minute after the first
# interval (warm-up) against that interval's median, measured in the same run.
#
# Resizes are what makes memory creep: each one has Mesa's software renderer allocate a back
# buffer of the new size on the rendering thread. ZZ_SOAK_NO_RESIZE=1 leaves them out.
#
# Usage: memory_soak.sh [BUILD_DIR] [MINUTES] [INTERVAL_MINUTES]   (build, 10, 2)
# Needs zidazuvad and zidazuvad-pack built; runs itself under scripts/with-display when there is
# no display.
set -uo pipefail

source_dir=$(cd "$(dirname "$0")/../.." && pwd)
build_dir=$(cd "${1:-$source_dir/build}" && pwd)
minutes=${2:-10}
interval=${3:-2}
if ! [[ $minutes =~ ^[1-9][0-9]*$ && $interval =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: memory_soak.sh [BUILD_DIR] [MINUTES] [INTERVAL_MINUTES] (whole minutes, at least 1)" >&2
  exit 1
fi

if [[ -z ${DISPLAY:-} && -z ${ZZ_BENCH_WRAPPED:-} ]]; then
  ZZ_BENCH_WRAPPED=1 exec "$source_dir/scripts/with-display" bash "$0" "$build_dir" "$minutes" \
    "$interval"
fi
source "$source_dir/tests/bench/player_bench.sh"
command -v xdotool >/dev/null || fail_with_stderr "memory_soak: xdotool is missing (scripts/bootstrap installs it)"

"$build_dir/bin/zidazuvad-pack" build "$source_dir/examples/parameters.plist" -o "$work/Parameters" \
  --resource "$source_dir/examples/parameters-image.png" >/dev/null ||
  fail_with_stderr "memory_soak: the bundle was not built"
start_player "$work/Parameters/Parameters" "$work/frames.log"
wait_for_frames "$work/frames.log" 20 || fail_with_stderr "memory_soak: the player presented no frame"
wait_for_window || fail_with_stderr "memory_soak: the player's window did not show"

# One event of each kind in turn, its numbers from a fixed sequence so that runs compare.
RANDOM=42
keys=(a b space Left Right Up x 1 2)
event() {
  case $(($1 % 5)) in
    0) xdotool mousemove --window "$window" $((RANDOM % 600)) $((RANDOM % 340)) ;;
    1) xdotool windowmove "$window" $((RANDOM % 500)) $((RANDOM % 300)) ;;
    2) [[ -n ${ZZ_SOAK_NO_RESIZE:-} ]] ||
      xdotool windowsize "$window" $((300 + RANDOM % 600)) $((200 + RANDOM % 400)) ;;
    3) xdotool windowactivate "$window" 2>/dev/null
       xdotool key --clearmodifiers "${keys[RANDOM % ${#keys[@]}]}" ;;
    4) xdotool mousemove --window "$window" $((RANDOM % 500 + 20)) $((RANDOM % 300 + 20)) click 1 ;;
  esac
}

: >"$work/samples"
now_ns start
next_sample=0
events=0
while :; do
  now_ns now
  elapsed=$(((now - start) / 1000000000))
  ((elapsed >= minutes * 60)) && break
  kill -0 "$player_pid" 2>/dev/null || fail_with_stderr "memory_soak: the player ended after $elapsed s"
  if ((elapsed >= next_sample)); then
    status=$(<"/proc/$player_pid/status")
    fds=(/proc/"$player_pid"/fd/*)
    awk -v t="$elapsed" -v fds="${#fds[@]}" '
      /^VmRSS:/ {rss = $2} /^Threads:/ {threads = $2}
      END {print t, rss, threads, fds}' <<<"$status" >>"$work/samples"
    next_sample=$((next_sample + 10))
  fi
  event "$events"
  events=$((events + 1))
  nap 0.3
done
stop_player

echo "parameters example under Xvfb, $minutes min, $events injected events$([[ -n ${ZZ_SOAK_NO_RESIZE:-} ]] && echo ", no resizes")"
period=$((interval * 60))
for ((from = 0; from < minutes * 60; from += period)); do
  m=$(awk -v a="$from" -v b="$((from + period))" '$1 >= a && $1 < b {print $2}' "$work/samples" | median)
  echo "$from $m"
done >"$work/medians"
awk -v interval="$interval" '
  { printf "  minutes %d-%d: RSS median %.1f MB\n", $1 / 60, $1 / 60 + interval, $2 / 1024
    median[NR] = $2 }
  END {
    if (NR < 3) { print "  (too short for a trend: at least three intervals)"; exit }
    perMinute = (median[NR] - median[2]) / 1024 / ((NR - 2) * interval)
    printf "  growth after warm-up: %+.2f MB a minute, %+.1f %% of the first interval a minute\n",
           perMinute, 100 * perMinute * 1024 / median[1]
  }' "$work/medians"
awk 'NR == 1 {t0 = $3; f0 = $4} {if ($3 != t0) tc = 1; if ($4 != f0) fc = 1}
     END {printf "  threads %s (%d at the start), open files %s (%d at the start)\n",
          tc ? "changed" : "constant", t0, fc ? "changed" : "constant", f0}' "$work/samples"
