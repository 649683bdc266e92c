#!/usr/bin/env bash
# The "hideMouse" request: while the composition asks for it the pointer is invisible over the
# player's window, and it shows again once the composition stops asking. X11 hides it over the
# player's own windows only, so over the desktop it stays visible. What the pointer looks like
# is read from the server with cursor_probe (XFixes: the cursor image it shows right now).
# Usage: cursor_test.sh BUILD_DIR
set -uo pipefail

source_dir=$(cd "$(dirname "$0")/../.." && pwd)
build_dir=$(cd "${1:?usage: cursor_test.sh BUILD_DIR}" && pwd)
if [[ -z ${ZZ_DISPLAY_TEST_WRAPPED:-} ]]; then
  ZZ_DISPLAY_TEST_WRAPPED=1 exec "$source_dir/scripts/with-display" bash "$0" "$build_dir"
fi
source "$source_dir/tests/integration/player_session.sh"

grey=128,128,128
blue=0,0,255
yellow=255,255,0
probe=$build_dir/tests/bin/cursor_probe

# pointer_is STATE SECONDS: whether the probe reports STATE ("visible" or "hidden") in time.
pointer_is() {
  local _
  for _ in $(seq $(($2 * 10))); do
    [[ $("$probe") == "$1 "* ]] && return 0
    sleep 0.1
  done
  return 1
}

# type_key KEY COLOUR: types the key into the window until the composition shows COLOUR.
type_key() {
  local _
  for _ in 1 2 3; do
    xdotool windowactivate --sync "$window" >/dev/null 2>&1
    xdotool key --clearmodifiers "$1"
    wait_for_colour "$2" 3 && return 0
  done
  return 1
}

if ! "$probe" >/dev/null; then
  fail "cursor_probe reads the cursor the server shows"
  finish
fi

if ! exe=$(build_bundle Cursor cursor.plist --set zediravi.ov.width=320 --set zediravi.ov.height=240)
then
  fail "zidazuvad-pack builds the bundle"
  finish
fi
if ! start_player "$exe"; then
  fail "the player's window appears"
  stop_player
  finish
fi

if ! wait_for_colour "$grey" 5; then
  fail "the composition draws (centre: $(centre_colour))"
  stop_player
  finish
fi
pointer_to_centre
if pointer_is visible 3; then pass "before any request the pointer is visible over the window"
else fail "before any request the pointer is visible over the window ($("$probe"))"; fi

if type_key h "$blue"; then
  pointer_to_centre
  if pointer_is hidden 3; then pass "hideMouse hides the pointer over the window"
  else fail "hideMouse hides the pointer over the window ($("$probe"))"; fi

  xdotool mousemove 5 5
  if pointer_is visible 3; then pass "hidden only over the player: visible over the desktop"
  else fail "hidden only over the player: visible over the desktop ($("$probe"))"; fi
  pointer_to_centre
  if pointer_is hidden 3; then pass "back over the window the pointer is hidden again"
  else fail "back over the window the pointer is hidden again ($("$probe"))"; fi

  if type_key s "$yellow"; then
    if pointer_is visible 3; then pass "without the request the pointer shows again"
    else fail "without the request the pointer shows again ($("$probe"))"; fi
  else
    fail "the S key reaches the composition (centre: $(centre_colour))"
  fi
else
  fail "the H key reaches the composition (centre: $(centre_colour))"
fi

stop_player || fail "the player ends on SIGTERM"
finish
