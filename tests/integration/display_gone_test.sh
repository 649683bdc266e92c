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

# The X servers here are this test's own, started and killed by it; the session helpers need
# none to be sourced.
source "$source_dir/tests/integration/player_session.sh"
server_pid=
trap '[[ -n $server_pid ]] && kill -KILL "$server_pid" 2>/dev/null; cleanup' EXIT

options=(--set zediravi.ov.width=200 --set zediravi.ov.height=200)
pulse=$(build_bundle Pulse pulse.plist "${options[@]}")
told=$(build_bundle Told told.plist "${options[@]}" --info CFBundleIdentifier=org.zidazuvad.test.told)
broken=$(build_bundle Broken pulse.plist "${options[@]}")
head -c 300 "$work/Broken/Resources/.stub.qtz" >"$work/stub" && mv "$work/stub" "$work/Broken/Resources/.stub.qtz"
unpackaged=$(build_bundle Unpackaged pulse.plist "${options[@]}")
rm "$work/Unpackaged/Resources/.stub.qtz"

# ends_with_one_line WHAT STATUS WORD...: the status is 1 and player_err holds one line with
# every WORD and no "second connection".
ends_with_one_line() {
  local what=$1 status=$2 word
  shift 2
  if [[ $status != 1 ]]; then fail "$what: status 1 (got $status)"; return; fi
  if [[ $(grep -c '' "$player_err") != 1 ]]; then fail "$what: one line on stderr"; return; fi
  for word in "$@"; do
    if ! grep -qF -- "$word" "$player_err"; then fail "$what: the line says \"$word\""; return; fi
  done
  if grep -q 'second connection' "$player_err"; then fail "$what: the reason is the right one"; return; fi
  pass "$what: $(sed 's/^.*Zidazuvad: //' "$player_err")"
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
  player_err=$work/stderr.nodisplay
  case $display in
    unset) env -u DISPLAY timeout 10 "$executable" 2>"$player_err" ;;
    empty) DISPLAY= timeout 10 "$executable" 2>"$player_err" ;;
    *) DISPLAY=$display timeout 10 "$executable" 2>"$player_err" ;;
  esac
  ends_with_one_line "$what" $? "$words"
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
# Whatever SDL_VIDEODRIVER says, the player plays on X.
if start_server; then
  player_err=$work/stderr.driver
  SDL_VIDEODRIVER=wayland "$pulse" 2>"$player_err" &
  player_pid=$!
  if shows_a_picture 10; then pass "with SDL_VIDEODRIVER=wayland the player plays on X"
  else fail "with SDL_VIDEODRIVER=wayland the player plays on X"; fi
  stop_player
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
  player_err=$work/stderr.loss
  "$executable" 2>"$player_err" &
  player_pid=$!
  if ! shows_a_picture 10; then
    fail "run $run: $name draws"
    stop_server
    wait_for_exit 5
    continue
  fi
  [[ $name == Pulse ]] && sleep "$(awk -v r=$RANDOM 'BEGIN { print 0.3 + (r % 100) / 100 }')"
  shown=$DISPLAY
  stop_server
  wait_for_exit 10
  status=$?
  ((status > 128)) && signal_deaths=$((signal_deaths + 1))
  ends_with_one_line "run $run: $name with its X server killed" "$status" \
    "the display $shown went away"
  if [[ $name == Told ]]; then
    defaults=$XDG_CONFIG_HOME/zidazuvad/org.zidazuvad.test.told.plist
    if grep -q '<key>zz.told.hiding</key>' "$defaults" 2>/dev/null; then
      pass "run $run: what Told stored is in its defaults file"
    else
      fail "run $run: what Told stored is in its defaults file ($(cat "$defaults" 2>&1 | head -c 300))"
    fi
  fi
done
echo "$runs runs with the X server killed, $signal_deaths ended by a signal (or killed, hanging)"
finish
