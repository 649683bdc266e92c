#!/usr/bin/env bash
# A screen-covering start on a desktop with two screens side by side: the window covers the
# screen the bundle names, above other windows, and the fades leave both screens lit.
# Usage: two_screens_test.sh BUILD_DIR
set -uo pipefail

source_dir=$(cd "$(dirname "$0")/../.." && pwd)
build_dir=$(cd "${1:?usage: two_screens_test.sh BUILD_DIR}" && pwd)
if [[ -z ${ZZ_DISPLAY_TEST_WRAPPED:-} ]]; then
  ZZ_DISPLAY_TEST_WRAPPED=1 WITH_DISPLAY_SCREENS="1280x800 1024x768" \
    exec "$source_dir/scripts/with-display" bash "$0" "$build_dir"
fi
source "$source_dir/tests/integration/player_session.sh"

# Brightness of every lit output as xrandr reads it from the gamma ramps: "1.0 1.0" when lit.
brightness() {
  xrandr --verbose | awk '/ connected/ {lit = 1} / disconnected/ {lit = 0}
    lit && /Brightness:/ {printf "%s ", $2}' | sed 's/ $//'
}

for screen in 2 9; do
  bundle=$(build_bundle "Screen$screen" signal.plist --set zediravi.ov.screen=$screen \
    --set zediravi.ov.fadeInOut=true)
  what="screen $screen of two"
  [[ $screen == 9 ]] && what="screen 9 of two (the last one)"
  if ! start_player "$bundle"; then
    fail "$what: the window appears"
    stop_player
    continue
  fi
  # The window manager may take a moment to honour a window placed over a whole screen.
  for _ in $(seq 20); do
    [[ $(geometry) == "1280 0 1024 768 "* ]] && break
    sleep 0.1
  done
  read -r x y w h depth <<<"$(geometry)"
  if [[ "$x $y $w $h" == "1280 0 1024 768" ]]; then pass "$what is covered by the window"
  else fail "$what is covered by the window: at ($x,$y) ${w}x$h"; fi
  state=$(window_property _NET_WM_STATE)
  if [[ $state == *_NET_WM_STATE_ABOVE* ]]; then pass "$what: the window is above the others"
  else fail "$what: the window is above the others (state: \"$state\")"; fi
  # The fade back to the picture runs once the window is shown.
  for _ in $(seq 20); do
    lit=$(brightness)
    [[ $lit == "1.0 1.0" ]] && break
    sleep 0.1
  done
  if [[ $lit == "1.0 1.0" ]]; then pass "$what: both screens are lit after the start fade"
  else fail "$what: both screens are lit after the start fade (brightness $lit)"; fi
  stop_player
  status=$?
  lit=$(brightness)
  if [[ $status -eq 0 && $lit == "1.0 1.0" ]]; then
    pass "$what: quitting fades out and leaves the screens lit"
  else
    fail "$what: quitting fades out and leaves the screens lit (status $status, brightness $lit)"
  fi
done

finish
