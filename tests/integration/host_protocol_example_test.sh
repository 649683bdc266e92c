#!/usr/bin/env bash
# The host-protocol example, as its author demonstrates it: each key asks the player for
# something through the composition's control outputs, and the window shows it.
#   T retitles, L steps through the levels, P shows the parameters panel, F fills the screen
#   and comes back, S stores a preference, Q quits.
# Usage: host_protocol_example_test.sh BUILD_DIR
set -uo pipefail

source_dir=$(cd "$(dirname "$0")/../.." && pwd)
build_dir=$(cd "${1:?usage: host_protocol_example_test.sh BUILD_DIR}" && pwd)
if [[ -z ${ZZ_DISPLAY_TEST_WRAPPED:-} ]]; then
  ZZ_DISPLAY_TEST_WRAPPED=1 exec "$source_dir/scripts/with-display" bash "$0" "$build_dir"
fi
source "$source_dir/tests/integration/player_session.sh"

# Named as scripts/play names it, after the example's own name.
bundle="$work/Host Protocol"
"$build_dir/bin/zidazuvad-pack" build "$source_dir/examples/host-protocol.plist" -o "$bundle" \
  >/dev/null || { echo "FAIL  zidazuvad-pack build"; exit 1; }

# press KEY, then wait (3 s at most) until COMMAND succeeds.
press_until() {
  local key=$1
  shift
  xdotool windowactivate --sync "$window" 2>/dev/null
  xdotool key --clearmodifiers "$key"
  local _
  for _ in $(seq 30); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}
title_is() { [[ $(window_property _NET_WM_NAME) == "\"$1\"" ]]; }
state_has() { [[ $(window_property _NET_WM_STATE) == *"$1"* ]]; }
state_lacks() { [[ $(window_property _NET_WM_STATE) != *"$1"* ]]; }
geometry_is() { [[ $(geometry) == "$1 "* ]]; }
windows_shown() { [[ $(xdotool search --onlyvisible --pid "$player_pid" 2>/dev/null | wc -l) -ge $1 ]]; }

if ! start_player "$bundle/Host Protocol"; then
  fail "the example's window appears"
  finish
fi
if [[ $(window_property WM_CLASS) == *'"Host Protocol"'* ]]; then
  pass "the desktop knows the application by the example's name"
else
  fail "the desktop knows the application by the example's name ($(window_property WM_CLASS))"
fi
read -r x y w h depth <<<"$(geometry)"
windowed="$x $y $w $h"

if press_until t title_is "Titled by the composition"; then pass "T: the composition retitles its window"
else fail "T: the composition retitles its window ($(window_property _NET_WM_NAME))"; fi

if press_until l state_has _NET_WM_STATE_ABOVE; then pass "L: floating, above the other windows"
else fail "L: floating, above the other windows ($(window_property _NET_WM_STATE))"; fi
press_until l true
press_until l true
if press_until l state_has _NET_WM_STATE_BELOW && state_lacks _NET_WM_STATE_ABOVE; then
  pass "L three times more: the desktop level, below the other windows"
else
  fail "L three times more: the desktop level ($(window_property _NET_WM_STATE))"
fi
if press_until l state_lacks _NET_WM_STATE_BELOW; then pass "L again: back to the normal level"
else fail "L again: back to the normal level ($(window_property _NET_WM_STATE))"; fi

if press_until p windows_shown 2; then pass "P: the parameters panel comes up"
else fail "P: the parameters panel comes up"; fi

# At the normal level full screen is the window's frame, title bar included, on the screen's.
covers_screen() {
  local x y w h d
  read -r x y w h d <<<"$(geometry)"
  [[ $x == 0 && $w == 1280 && $((y + h)) == 800 && $y -le 40 ]]
}
if press_until f covers_screen; then pass "F: the window's frame fills the screen"
else fail "F: the window's frame fills the screen ($(geometry))"; fi
if press_until f geometry_is "$windowed"; then pass "F again: the window comes back ($windowed)"
else fail "F again: the window comes back to $windowed ($(geometry))"; fi

press_until s true
xdotool key --clearmodifiers q
wait_for_exit 5
status=$?
if [[ $status -eq 0 ]]; then pass "Q: the composition quits the player (status 0)"
else fail "Q: the composition quits the player (status $status)"; fi
defaults=$(ls "$XDG_CONFIG_HOME"/zidazuvad/*.plist 2>/dev/null | head -n 1)
if [[ -n $defaults ]] && grep -q "zediravi.example.hostProtocol.saves" "$defaults"; then
  pass "S: the stored count is in the defaults after quitting"
else
  fail "S: the stored count is in the defaults after quitting (${defaults:-no file})"
fi

finish
