# Shared by the display tests: a scratch folder, results, bundles, a running player and what the
# X server says about its window. Sourced, not run; the sourcing script has set source_dir and
# build_dir and runs on a display (scripts/with-display).

work=$(mktemp -d "${TMPDIR:-/tmp}/zz-display-XXXXXX")
player_pid=
player_err=
cleanup() {
  [[ -n $player_pid ]] && kill -KILL "$player_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# Keeps the user's own settings out of the tests.
export XDG_CONFIG_HOME=$work/config

failures=0
pass() { echo "ok    $1"; }
fail() {
  echo "FAIL  $1"
  [[ -n ${player_err:-} && -s $player_err ]] && sed 's/^/      stderr: /' "$player_err"
  failures=$((failures + 1))
}
finish() {
  if [[ $failures -ne 0 ]]; then
    echo "$failures check(s) failed"
    exit 1
  fi
  echo "all checks passed"
}

# build_bundle NAME COMPOSITION [zidazuvad-pack build options]: the bundle's executable path on
# stdout.
build_bundle() {
  local name=$1 composition=$2
  shift 2
  "$build_dir/bin/zidazuvad-pack" build "$source_dir/tests/integration/compositions/$composition" \
    -o "$work/$name" "$@" >/dev/null || return 1
  echo "$work/$name/$name"
}

# start_player EXECUTABLE: runs it and waits (10 s at most) for its window to be mapped; sets
# player_pid and window (the X id of the player's visible window).
start_player() {
  player_err=$work/stderr.$(basename "$1").$RANDOM
  "$1" 2>"$player_err" &
  player_pid=$!
  window=
  local _
  for _ in $(seq 100); do
    window=$(xdotool search --onlyvisible --pid "$player_pid" 2>/dev/null | head -n 1)
    [[ -n $window ]] && break
    kill -0 "$player_pid" 2>/dev/null || break
    sleep 0.1
  done
  [[ -n $window ]]
}

# stop_player: SIGTERM, then the exit status (KILL after 5 s: status 137).
stop_player() {
  [[ -z $player_pid ]] && return 0
  kill -TERM "$player_pid" 2>/dev/null
  wait_for_exit 5
}

# wait_for_exit SECONDS: the player's exit status, or 137 after killing it when it is still up.
wait_for_exit() {
  local _
  for _ in $(seq $(($1 * 10))); do
    kill -0 "$player_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$player_pid" 2>/dev/null && kill -KILL "$player_pid"
  local status=0
  wait "$player_pid" || status=$?
  player_pid=
  return "$status"
}

# find_panel: whether the player shows a second window (its parameters window); sets panel to its
# X id.
panel=
find_panel() {
  panel=$(xdotool search --onlyvisible --pid "$player_pid" 2>/dev/null | grep -vx "$window" |
    head -n 1)
  [[ -n $panel ]]
}

# window_property NAME: xprop's value for the player's window, "" when unset.
window_property() {
  xprop -id "$window" "$1" 2>/dev/null | sed -n 's/^[^=]*= //p'
}

# geometry: "X Y WIDTH HEIGHT DEPTH" of the window's content, in root coordinates.
geometry() {
  xwininfo -id "$window" | awk '
    /Absolute upper-left X/ {x = $NF} /Absolute upper-left Y/ {y = $NF}
    /Width:/ {w = $NF} /Height:/ {h = $NF} /Depth:/ {d = $NF}
    END {print x, y, w, h, d}'
}

# centre_colour: the colour at the middle of the window's content, as "R,G,B" (0-255).
centre_colour() {
  import -silent -window "$window" "$work/shot.png" 2>/dev/null || return 1
  convert "$work/shot.png" -alpha off -gravity center -crop 1x1+0+0 +repage \
    -format '%[fx:round(255*r)],%[fx:round(255*g)],%[fx:round(255*b)]' info: 2>/dev/null
}

# wait_for_colour COLOUR SECONDS: whether the centre shows COLOUR within the time.
wait_for_colour() {
  local _
  for _ in $(seq $(($2 * 10))); do
    [[ $(centre_colour) == "$1" ]] && return 0
    sleep 0.1
  done
  return 1
}

# pointer_to_centre: moves the pointer to the middle of the window's content.
pointer_to_centre() {
  local x y w h
  read -r x y w h _ <<<"$(geometry)"
  xdotool mousemove $((x + w / 2)) $((y + h / 2))
}

# wait_until SECONDS COMMAND...: whether COMMAND succeeds within the time, asked every 0.1 s while
# the player runs.
wait_until() {
  local seconds=$1 _
  shift
  for _ in $(seq $((seconds * 10))); do
    "$@" && return 0
    kill -0 "$player_pid" 2>/dev/null || return 1
    sleep 0.1
  done
  "$@"
}
