#!/usr/bin/env bash
# The player's window as a user meets it, on a display with a window manager: where it opens,
# its frame, its visual, that the picture moves, that keys and dropped files reach the
# composition, and the ways out (Esc, the close button).
# Usage: window_test.sh BUILD_DIR
set -uo pipefail

source_dir=$(cd "$(dirname "$0")/../.." && pwd)
build_dir=$(cd "${1:?usage: window_test.sh BUILD_DIR}" && pwd)
if [[ -z ${ZZ_DISPLAY_TEST_WRAPPED:-} ]]; then
  ZZ_DISPLAY_TEST_WRAPPED=1 exec "$source_dir/scripts/with-display" bash "$0" "$build_dir"
fi
source "$source_dir/tests/integration/player_session.sh"

red=255,0,0
green=0,255,0
blue=0,0,255
white=255,255,255

# A titled 640x480 window: content centred on the 1280x800 screen, the title bar above it.
signal=$(build_bundle Signal signal.plist --set zediravi.ov.width=640 --set zediravi.ov.height=480)
if start_player "$signal"; then
  read -r x y w h depth <<<"$(geometry)"
  if [[ "$x $y $w $h" == "320 160 640 480" ]]; then
    pass "a 640x480 window's content is centred on the screen (320,160)"
  else
    fail "a 640x480 window's content is centred: at ($x,$y) size ${w}x$h"
  fi
  extents=$(window_property _NET_FRAME_EXTENTS)
  top=$(cut -d, -f3 <<<"$extents" | tr -d ' ')
  if [[ -n $top && $top -gt 0 ]]; then
    pass "the window has a title bar above its content ($top pixels)"
  else
    fail "the window has a title bar (frame extents: \"$extents\")"
  fi
  # No title is set; the desktop names the window after the application.
  class=$(window_property WM_CLASS)
  name=$(window_property _NET_WM_NAME)
  if [[ $class == *'"Signal"'* && $name == '"Signal"' ]]; then
    pass "the untitled window goes by the application's name on the desktop"
  else
    fail "the untitled window goes by the application's name (class $class, name $name)"
  fi

  if wait_for_colour "$red" 5; then pass "the composition draws in the window"
  else fail "the composition draws in the window (centre: $(centre_colour))"; fi

  xdotool windowactivate --sync "$window" 2>/dev/null
  xdotool key --clearmodifiers g
  if wait_for_colour "$green" 3; then pass "a typed key reaches the composition"
  else fail "a typed key reaches the composition (centre: $(centre_colour))"; fi

  xdotool key --clearmodifiers Escape
  sleep 0.5
  if kill -0 "$player_pid" 2>/dev/null && wait_for_colour "$white" 3; then
    pass "without the Esc setting, Esc is an ordinary key"
  else
    fail "without the Esc setting, Esc is an ordinary key (centre: $(centre_colour))"
  fi

  touch "$work/drop-me.txt"
  if "$build_dir/tests/bin/xdnd_sender" "$window" "$work/drop-me.txt" && wait_for_colour "$blue" 3
  then
    pass "a file dropped on the window reaches the composition"
  else
    fail "a file dropped on the window reaches the composition (centre: $(centre_colour))"
  fi

  # The close button: the window manager asks the window to close.
  wmctrl -i -c "$window"
  wait_for_exit 5
  status=$?
  if [[ $status -eq 0 ]]; then pass "closing the window ends the player with status 0"
  else fail "closing the window ends the player with status 0 (got $status)"; fi
else
  fail "the titled window appears"
  stop_player
fi

# Borderless: no frame at all, still centred.
borderless=$(build_bundle Borderless signal.plist --set zediravi.ov.width=640 \
  --set zediravi.ov.height=480 --set zediravi.ov.borderless=true --set zediravi.ov.escToExit=true)
if start_player "$borderless"; then
  read -r x y w h depth <<<"$(geometry)"
  extents=$(window_property _NET_FRAME_EXTENTS)
  if [[ "$x $y $w $h" == "320 160 640 480" && ( -z $extents || $extents == "0, 0, 0, 0" ) ]]; then
    pass "a borderless window has no frame and is centred"
  else
    fail "a borderless window has no frame: at ($x,$y) ${w}x$h, frame extents \"$extents\""
  fi
  wait_for_colour "$red" 5
  xdotool windowactivate --sync "$window" 2>/dev/null
  xdotool key --clearmodifiers Escape
  wait_for_exit 5
  status=$?
  if [[ $status -eq 0 ]]; then pass "with the Esc setting, Esc quits (status 0)"
  else fail "with the Esc setting, Esc quits (status $status)"; fi
else
  fail "the borderless window appears"
  stop_player
fi

# F10: the menus as a popup at the pointer; Esc dismisses it, an item's key picks it. The menu
# commands: Ctrl+M minimises.
menus=$(build_bundle Menus signal.plist --set zediravi.ov.width=320 --set zediravi.ov.height=240)
if start_player "$menus"; then
  visible_windows() { xdotool search --onlyvisible --pid "$player_pid" 2>/dev/null | wc -l; }
  # The player's window has the keyboard (the window manager may take a moment to give it).
  focus_player() {
    local _
    for _ in $(seq 30); do
      xdotool windowactivate --sync "$window" 2>/dev/null
      [[ $(xdotool getactivewindow 2>/dev/null) == "$window" &&
        $(window_property _NET_WM_STATE) != *HIDDEN* ]] && return 0
      sleep 0.1
    done
    return 1
  }
  # F10, again if the key came before the window had the keyboard; whether the popup is up.
  open_popup() {
    local _ try
    for try in 1 2 3; do
      focus_player
      xdotool key --clearmodifiers F10
      for _ in $(seq 20); do [[ $(visible_windows) -ge 2 ]] && return 0; sleep 0.1; done
    done
    return 1
  }
  if open_popup; then
    pass "F10 opens the menus as a popup"
    xdotool key --clearmodifiers Escape
    for _ in $(seq 30); do [[ $(visible_windows) -eq 1 ]] && break; sleep 0.1; done
    if [[ $(visible_windows) -eq 1 ]] && kill -0 "$player_pid" 2>/dev/null; then
      pass "Esc closes the popup and nothing else"
    else
      fail "Esc closes the popup and nothing else"
    fi
  else
    fail "F10 opens the menus as a popup"
  fi

  focus_player
  xdotool key --clearmodifiers ctrl+m
  for _ in $(seq 30); do [[ $(window_property _NET_WM_STATE) == *HIDDEN* ]] && break; sleep 0.1; done
  if [[ $(window_property _NET_WM_STATE) == *_NET_WM_STATE_HIDDEN* ]]; then
    pass "the Minimize command (Ctrl+M) minimises the window"
  else
    fail "the Minimize command (Ctrl+M) minimises the window ($(window_property _NET_WM_STATE))"
  fi

  if open_popup; then
    xdotool key --clearmodifiers q
    wait_for_exit 5
    status=$?
  else
    status="no popup"
    stop_player
  fi
  if [[ $status == 0 ]]; then pass "the popup's Quit item, picked by its key, quits"
  else fail "the popup's Quit item, picked by its key, quits (status $status)"; fi
else
  fail "the menus window appears"
fi

# A content aspect ratio holds while the user resizes the window.
aspect=$(build_bundle Aspect signal.plist --set zediravi.ov.width=400 --set zediravi.ov.height=200 \
  --set zediravi.ov.aspectRatio=2 --set zediravi.ov.resizable=true)
if start_player "$aspect"; then
  xdotool windowsize --sync "$window" 600 400 2>/dev/null
  for _ in $(seq 30); do
    read -r x y w h depth <<<"$(geometry)"
    [[ "$w $h" == "600 300" ]] && break
    sleep 0.1
  done
  if [[ "$w $h" == "600 300" ]]; then pass "a resize by the user keeps the aspect ratio (600x300)"
  else fail "a resize by the user keeps the aspect ratio: ${w}x$h for 600 wide"; fi
  stop_player
else
  fail "the aspect-ratio window appears"
fi

# An autosave name: the frame the user left the window in comes back at the next start.
remembering=$(build_bundle Remembering signal.plist --set zediravi.ov.width=320 \
  --set zediravi.ov.height=240 --set zediravi.ov.autosaveName=where)
if start_player "$remembering"; then
  xdotool windowmove --sync "$window" 100 120 2>/dev/null
  for _ in $(seq 30); do
    read -r x y w h depth <<<"$(geometry)"
    [[ "$x $y" != "480 280" ]] && break
    sleep 0.1
  done
  moved="$x $y"
  sleep 0.5  # the defaults' writer
  stop_player
  if start_player "$remembering"; then
    read -r x y w h depth <<<"$(geometry)"
    if [[ "$x $y" == "$moved" && "$moved" != "480 280" ]]; then
      pass "a window with an autosave name opens where it was left ($moved)"
    else
      fail "a window with an autosave name opens where it was left ($moved): at ($x,$y)"
    fi
    stop_player
  else
    fail "the remembering window appears again"
  fi
else
  fail "the remembering window appears"
fi

# A composition without the host protocol: a window with an alpha channel, and a picture that
# moves.
pulse=$(build_bundle Pulse pulse.plist --set zediravi.ov.width=320 --set zediravi.ov.height=240)
if start_player "$pulse"; then
  read -r x y w h depth <<<"$(geometry)"
  if [[ $depth == 32 ]]; then pass "a transparent composition's window has a 32-bit visual"
  else fail "a transparent composition's window has a 32-bit visual (depth $depth)"; fi
  sleep 0.5
  first=$(centre_colour)
  sleep 1
  second=$(centre_colour)
  if [[ -n $first && $first != "$second" ]]; then
    pass "an animated composition moves: $first, a second later $second"
  else
    fail "an animated composition moves: $first, a second later $second"
  fi
  stop_player || fail "the player ends on SIGTERM"
else
  fail "the animated composition's window appears"
  stop_player
fi

finish
