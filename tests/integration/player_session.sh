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

# text_bundle NAME: builds compositions/bare_text.plist into $work/NAME with a plug-in whose
# library needs Lua's shared library (which the player does not load, so the bundle must carry
# it); the executable's path on stdout.
text_bundle() {
  local plugin=$work/Lua.plugin
  mkdir -p "$plugin"
  cp "$build_dir/tests/lib/libzz_lua_plugin.so" "$plugin/plugin.so" || return 1
  printf '<plist version="1.0"><dict><key>CFBundleExecutable</key><string>plugin.so</string></dict></plist>' \
    >"$plugin/Info.plist"
  build_bundle "$1" bare_text.plist --plugin "$plugin" --set zediravi.ov.width=480 \
    --set zediravi.ov.height=240
}

# text_drawn: whether the window of a text bundle shows its white text on black, with the lit
# fraction of the window on stdout. Glyphs light a part of it; without a font the Sprite would be
# a plain white rectangle over 36 % of it.
text_drawn() {
  import -silent -window "$window" "$work/text.png" 2>/dev/null
  local lit
  lit=$(convert "$work/text.png" -alpha off -colorspace Gray -threshold 50% -format '%[fx:mean]' \
    info: 2>/dev/null)
  echo "${lit:-nothing}"
  awk -v lit="${lit:-0}" 'BEGIN { exit !(lit > 0.02 && lit < 0.2) }'
}

# plays_text_bundle EXECUTABLE FRAME_LOG WHERE: starts a text bundle (whose frame log goes to
# FRAME_LOG) and checks what a user sees: its window appears, it presents frames, draws its text,
# ends with status 0 on SIGTERM and writes nothing on stderr.
plays_text_bundle() {
  local log=$2 where=$3
  frames() { [[ -f $log ]] && wc -l <"$log" || echo 0; }
  if start_player "$1"; then
    pass "the bundle's window appears $where"
    if wait_until 10 eval '[[ $(frames) -ge 30 ]]'; then pass "it presents frames ($(frames))"
    else fail "it presents frames ($(frames) in 10 s)"; fi
    local lit
    if lit=$(text_drawn); then pass "it draws its text ($lit lit)"
    else fail "it draws its text ($lit lit)"; fi
  else
    fail "the bundle's window appears $where"
  fi
  local status=0
  stop_player || status=$?
  if [[ $status -eq 0 ]]; then pass "SIGTERM ends it with status 0"
  else fail "SIGTERM ends it with status 0 (status $status)"; fi
  if [[ ! -s $player_err ]]; then pass "nothing on stderr"
  else fail "nothing on stderr"; fi
}
