# Shared by the player's display benchmarks (display_link_on_time.sh, first_frame.sh,
# input_latency.sh, memory_soak.sh). Sourced, not run; the sourcing script has set source_dir
# and build_dir and runs on a display (scripts/with-display).
#
# The player writes its frame log when ZIDAZUVAD_FRAME_LOG names a file: one line per frame
# presented through its frame callback,
#   OUTPUT_NS PRESENTED_NS WALL_NS EVENT_TYPE KIND
# the output time and the time the flush returned (host clock, nanoseconds), the same moment on
# the wall clock (nanoseconds since the epoch, comparable with $EPOCHREALTIME here), the type of
# the input event the frame carried (0: none, 10: key down), and "link" for a display-link tick
# or "pulse" for an event pulse (activation, moves, ...: rendered on the main thread, output time
# 0 before the link exists).

work=$(mktemp -d "${TMPDIR:-/tmp}/zz-bench-XXXXXX")
player_pid=
cleanup() {
  [[ -n $player_pid ]] && kill -KILL "$player_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# Keeps the user's own settings out of the runs.
export XDG_CONFIG_HOME=$work/config
export SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH=1

# nap SECONDS: sleeps without starting a process (a read that times out on a pipe of our own).
mkfifo "$work/nap"
exec {nap_fd}<>"$work/nap"
nap() { read -r -t "$1" -u "$nap_fd" || true; }

# now_ns VAR: sets VAR to the wall clock in nanoseconds, from bash itself (no process or subshell
# started, so the reading is taken right where it is asked for).
now_ns() {
  local t=${EPOCHREALTIME/[.,]/}
  printf -v "$1" '%d' $((10#$t * 1000))
}

# build_clear_only_bundle: builds the clear-only composition into a bundle; its executable's path
# on stdout.
build_clear_only_bundle() {
  "$build_dir/bin/zidazuvad-pack" build "$source_dir/tests/bench/clear_only.plist" \
    -o "$work/ClearOnly" >/dev/null || return 1
  echo "$work/ClearOnly/ClearOnly"
}

# start_player EXECUTABLE LOG: starts it with its frame log at LOG; sets player_pid.
start_player() {
  ZIDAZUVAD_FRAME_LOG=$2 "$1" >/dev/null 2>>"$work/player.stderr" &
  player_pid=$!
}

# wait_for_frames LOG SECONDS: whether the log has a line before the time is up (and the player
# is still running).
wait_for_frames() {
  local now deadline
  now_ns deadline
  deadline=$((deadline + $2 * 1000000000))
  while [[ ! -s $1 ]]; do
    kill -0 "$player_pid" 2>/dev/null || return 1
    now_ns now
    ((now > deadline)) && return 1
    nap 0.005
  done
}

# wait_for_window: sets window to the X id of the player's visible window (10 s at most); false
# when none shows.
wait_for_window() {
  window=
  local i
  for ((i = 0; i < 100; i++)); do
    window=$(xdotool search --onlyvisible --pid "$player_pid" 2>/dev/null | head -n 1)
    [[ -n $window ]] && return 0
    nap 0.1
  done
  return 1
}

# stop_player: SIGTERM, then KILL after 5 s; waits for the process.
stop_player() {
  [[ -z $player_pid ]] && return 0
  kill -TERM "$player_pid" 2>/dev/null
  local i
  for ((i = 0; i < 100; i++)); do
    kill -0 "$player_pid" 2>/dev/null || break
    nap 0.05
  done
  kill -KILL "$player_pid" 2>/dev/null
  wait "$player_pid" 2>/dev/null
  player_pid=
}

# cpu_ticks PID: user + system time of the process so far, in clock ticks (/proc/PID/stat).
cpu_ticks() {
  # The command name is in parentheses and may hold spaces: read the fields after it.
  local stat
  stat=$(<"/proc/$1/stat")
  stat=${stat##*) }
  awk '{print $12 + $13}' <<<"$stat"
}

# median: the median of the numbers on stdin, one a line.
median() {
  sort -g | awk '{v[NR] = $1} END {if (NR == 0) print "nan"; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2}'
}

fail_with_stderr() {
  echo "$1" >&2
  [[ -s $work/player.stderr ]] && sed 's/^/  player: /' "$work/player.stderr" >&2
  exit 1
}
