#!/usr/bin/env bash
# The player without a display to play on: DISPLAY unset, a display nobody answers on, and an X
# server that goes away while the player plays. Each ends with status 1 and one line on stderr
# that names the cause, never a wait without a word or a signal death; without a display a
# missing or damaged package still reports its own error. SDL_VIDEODRIVER naming another driver
# does not keep the player off X.
# Usage: display_gone_test.sh BUILD_DIR
# ZZ_DISPLAY_LOSS_RUNS=N kills the X server under a playing player N times (6 unless set).
set -uo pipefail

source_dir=$(cd "$(dirname "$0")/../.." && pwd)
build_dir=$(cd "${1:?usage: display_gone_test.sh BUILD_DIR}" && pwd)
runs=${ZZ_DISPLAY_LOSS_RUNS:-6}

# The X servers here are this test's own, started and killed by it.
work=$(mktemp -d "${TMPDIR:-/tmp}/zz-display-gone-XXXXXX")
server_pid=
player_pid=
cleanup() {
  [[ -n $player_pid ]] && kill -KILL "$player_pid" 2>/dev/null
  [[ -n $server_pid ]] && kill -KILL "$server_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
export XDG_CONFIG_HOME=$work/config

failures=0
pass() { echo "ok    $1"; }
fail() {
  echo "FAIL  $1"
  [[ -n ${2:-} && -s $2 ]] && sed 's/^/      stderr: /' "$2"
  failures=$((failures + 1))
}

build() {
  "$build_dir/bin/zidazuvad-pack" build "$source_dir/tests/integration/compositions/$2" \
    -o "$work/$1" --set zediravi.ov.width=200 --set zediravi.ov.height=200 \
    --info CFBundleIdentifier="org.zidazuvad.test.$1" >/dev/null || exit 1
  echo "$work/$1/$1"
}
pulse=$(build Pulse pulse.plist)
told=$(build Told told.plist)
broken=$(build Broken pulse.plist)
head -c 300 "$work/Broken/Resources/.stub.qtz" >"$work/stub" && mv "$work/stub" "$work/Broken/Resources/.stub.qtz"
unpackaged=$(build Unpackaged pulse.plist)
rm "$work/Unpackaged/Resources/.stub.qtz"

# ends_with_one_line WHAT STATUS ERR WORD...: the status is 1 and ERR holds one line with every
# WORD and no "second connection".
ends_with_one_line() {
  local what=$1 status=$2 err=$3 word
  shift 3
  if [[ $status != 1 ]]; then fail "$what: status 1 (got $status)" "$err"; return; fi
  if [[ $(grep -c '' "$err") != 1 ]]; then fail "$what: one line on stderr" "$err"; return; fi
  for word in "$@"; do
    if ! grep -qF -- "$word" "$err"; then fail "$what: the line says \"$word\"" "$err"; return; fi
  done
  if grep -q 'second connection' "$err"; then fail "$what: the reason is the right one" "$err"; return; fi
  pass "$what: $(sed 's/^.*Zidazuvad: //' "$err")"
}

# A display number nobody serves here.
free_display=99
while [[ -e /tmp/.X11-unix/X$free_display || -e /tmp/.X$free_display-lock ]]; do
  free_display=$((free_display + 1))
done

rows=(
  "no DISPLAY|unset|$pulse|DISPLAY is not set"
  "DISPLAY empty|empty|$pulse|DISPLAY is not set"
  "DISPLAY naming a display nobody serves|:$free_display|$pulse|cannot play on the display :$free_display"
  "no DISPLAY, a damaged package|unset|$broken|damaged"
  "no DISPLAY, no package|unset|$unpackaged|missing"
)
for row in "${rows[@]}"; do
  IFS='|' read -r what display executable words <<<"$row"
  err=$work/stderr.nodisplay
  case $display in
    unset) env -u DISPLAY timeout 10 "$executable" 2>"$err" ;;
    empty) DISPLAY= timeout 10 "$executable" 2>"$err" ;;
    *) DISPLAY=$display timeout 10 "$executable" 2>"$err" ;;
  esac
  ends_with_one_line "$what" $? "$err" "$words"
done

# start_server: an X server of our own; sets server_pid and DISPLAY.
start_server() {
  rm -f "$work/displayfd"
  mkfifo "$work/displayfd"
  Xvfb -screen 0 640x480x24 -noreset -nolisten tcp -displayfd 3 3>"$work/displayfd" \
    >/dev/null 2>&1 &
  server_pid=$!
  local number
  read -r -t 15 number <"$work/displayfd" || return 1
  export DISPLAY=:$number
}
stop_server() {
  kill -KILL "$server_pid" 2>/dev/null
  wait "$server_pid" 2>/dev/null
  server_pid=
}
# screen_centre: "R,G,B" of the middle of the screen, where the player's window is.
screen_centre() {
  import -silent -window root "$work/root.png" 2>/dev/null &&
    convert "$work/root.png" -gravity center -crop 1x1+0+0 +repage \
      -format '%[fx:round(255*r)],%[fx:round(255*g)],%[fx:round(255*b)]' info: 2>/dev/null
}
# shows_a_picture SECONDS: whether the player draws within the time.
shows_a_picture() {
  local _ colour
  for _ in $(seq $(($1 * 10))); do
    colour=$(screen_centre)
    [[ -n $colour && $colour != 0,0,0 ]] && return 0
    kill -0 "$player_pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
# wait_for_player SECONDS: sets player_status to the player's exit status, or to "still running"
# after the time (and kills it).
wait_for_player() {
  local _
  for _ in $(seq $(($1 * 10))); do
    kill -0 "$player_pid" 2>/dev/null || break
    sleep 0.1
  done
  player_status=0
  if kill -0 "$player_pid" 2>/dev/null; then
    kill -KILL "$player_pid"
    wait "$player_pid" 2>/dev/null
    player_status="still running"
  else
    wait "$player_pid" || player_status=$?
  fi
  player_pid=
}

# Whatever SDL_VIDEODRIVER says, the player plays on X.
if start_server; then
  err=$work/stderr.driver
  SDL_VIDEODRIVER=wayland "$pulse" 2>"$err" &
  player_pid=$!
  if shows_a_picture 10; then pass "with SDL_VIDEODRIVER=wayland the player plays on X"
  else fail "with SDL_VIDEODRIVER=wayland the player plays on X" "$err"; fi
  kill -TERM "$player_pid" 2>/dev/null
  wait_for_player 5
  stop_server
else
  fail "an X server starts"
fi

# The X server killed under a playing player: the transparent Pulse at a moment between 0.3 and
# 1.3 s after its first picture, Told as soon as its first picture shows, before the user
# defaults' writer has written what it stored in that frame.
signal_deaths=0
for run in $(seq "$runs"); do
  if ! start_server; then
    fail "run $run: an X server starts"
    continue
  fi
  if ((run % 2)); then executable=$pulse; else executable=$told; fi
  name=$(basename "$executable")
  rm -rf "$XDG_CONFIG_HOME"
  err=$work/stderr.loss
  "$executable" 2>"$err" &
  player_pid=$!
  if ! shows_a_picture 10; then
    fail "run $run: $name draws" "$err"
    stop_server
    wait_for_player 5
    continue
  fi
  [[ $name == Pulse ]] && sleep "$(awk -v r=$RANDOM 'BEGIN { print 0.3 + (r % 100) / 100 }')"
  shown=$DISPLAY
  stop_server
  wait_for_player 10
  [[ $player_status =~ ^[0-9]+$ && $player_status -gt 128 ]] && signal_deaths=$((signal_deaths + 1))
  ends_with_one_line "run $run: $name with its X server killed" "$player_status" "$err" \
    "the display $shown went away"
  if [[ $name == Told ]]; then
    defaults=$XDG_CONFIG_HOME/zidazuvad/org.zidazuvad.test.Told.plist
    if grep -q '<key>zz.told.hiding</key>' "$defaults" 2>/dev/null; then
      pass "run $run: what Told stored is in its defaults file"
    else
      fail "run $run: what Told stored is in its defaults file ($(cat "$defaults" 2>&1 | head -c 300))"
    fi
  fi
done
echo "$runs runs with the X server killed, $signal_deaths ended by a signal"

if [[ $failures -ne 0 ]]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed"
