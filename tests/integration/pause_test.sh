#!/usr/bin/env bash
# Pausing while another program has the focus: with "zediravi.ov.pauseWhenUnfocused" the
# composition's time stands still while another window is active and continues, without
# jumping over the pause, once the player is active again; without the setting it keeps
# running. The time is read back from the window: clock.plist paints its time and what it was
# told about the focus into every pixel. The other program is an xmessage in the screen's
# corner, away from the player's window, so that nothing uncovers the player meanwhile (an
# exposed window is redrawn at the current time, which restarts playback).
# Usage: pause_test.sh BUILD_DIR
set -uo pipefail

source_dir=$(cd "$(dirname "$0")/../.." && pwd)
build_dir=$(cd "${1:?usage: pause_test.sh BUILD_DIR}" && pwd)
if [[ -z ${ZZ_DISPLAY_TEST_WRAPPED:-} ]]; then
  ZZ_DISPLAY_TEST_WRAPPED=1 exec "$source_dir/scripts/with-display" bash "$0" "$build_dir"
fi
source "$source_dir/tests/integration/player_session.sh"

# Wall-clock times come from $EPOCHREALTIME, whose decimal point follows the locale.
export LC_NUMERIC=C
other_pid=
trap '[[ -n $other_pid ]] && kill "$other_pid" 2>/dev/null; cleanup' EXIT

# One frame at 60 Hz, the most two readings of a stopped clock may differ by; 1/30 s is what a
# reading may lead the wall clock by (the link renders for the coming refresh).
frame=0.0167
lead=0.034

# calc EXPRESSION: awk's value of it. holds CONDITION: whether it is true.
calc() { awk "BEGIN {printf \"%.4f\", $1}"; }
holds() { awk "BEGIN {exit !($1)}"; }

# read_clock: reads the window into clock (the composition's time, seconds modulo 256), focus
# (255 active, 0 resigned, 128 not told yet) and before/after (wall-clock seconds around the
# screenshot).
read_clock() {
  local rgb r g b _
  for _ in 1 2 3; do
    before=$EPOCHREALTIME
    rgb=$(centre_colour)
    after=$EPOCHREALTIME
    [[ $rgb =~ ^[0-9]+,[0-9]+,[0-9]+$ ]] && break
  done
  [[ $rgb =~ ^[0-9]+,[0-9]+,[0-9]+$ ]] || return 1
  IFS=, read -r r g b <<<"$rgb"
  clock=$(calc "$r + $g / 256")
  focus=$b
}

# since A B: clock B minus clock A, across the wrap at 256 s.
since() { calc "(($2 - $1) % 256 + 384) % 256 - 128"; }

# wait_for_focus VALUE SECONDS: reads the clock until the composition shows VALUE as its focus.
wait_for_focus() {
  local deadline=$((SECONDS + $2))
  while ((SECONDS <= deadline)); do
    read_clock && [[ $focus == "$1" ]] && return 0
    kill -0 "$player_pid" 2>/dev/null || return 1
    sleep 0.05
  done
  return 1
}

# The window another program shows, in the screen's top-left corner.
xmessage -name zzelsewhere -geometry +0+0 "another program" &
other_pid=$!
other=$(timeout 10 xdotool search --sync --onlyvisible --classname zzelsewhere | head -n 1)
if [[ -z $other ]]; then
  fail "another program's window appears"
  finish
fi

# start_clock NAME [zidazuvad-pack options]: starts a clock bundle and gives it the focus; false
# (after a failed check) when that does not work.
start_clock() {
  local name=$1 exe
  shift
  if ! exe=$(build_bundle "$name" clock.plist --set zediravi.ov.width=320 \
    --set zediravi.ov.height=240 "$@"); then
    fail "$name: zidazuvad-pack builds the clock"
    return 1
  fi
  if ! start_player "$exe"; then
    fail "$name: the player's window appears"
    stop_player
    return 1
  fi
  xdotool windowactivate --sync "$window" >/dev/null 2>&1
  if ! wait_for_focus 255 5; then
    fail "$name: the composition is told the player is active (shows $clock s, focus $focus)"
    stop_player
    return 1
  fi
}

# give_focus_elsewhere NAME: activates the other program's window and waits until the
# composition has been told it resigned.
give_focus_elsewhere() {
  xdotool windowactivate --sync "$other" >/dev/null 2>&1
  if wait_for_focus 0 5; then
    pass "$1: activating another window resigns the player's activity"
  else
    fail "$1: activating another window resigns the player's activity (focus $focus)"
    return 1
  fi
}

# --- With the setting: time stops and continues where it stopped. ---------------------------
if start_clock Paused --set zediravi.ov.pauseWhenUnfocused=true; then
  read_clock
  c0=$clock b0=$before
  sleep 0.5
  read_clock
  moved=$(since "$c0" "$clock")
  if holds "$moved >= ($before - $b0) / 2"; then
    pass "the clock runs while the player is active ($c0 s, then $clock s)"
  else
    fail "the clock runs while the player is active ($c0 s, then $clock s)"
  fi

  if give_focus_elsewhere "pause on"; then
    read_clock
    p1=$clock
    sleep 1
    read_clock
    p2=$clock
    if holds "$(since "$p1" "$p2") <= $frame && $(since "$p1" "$p2") >= -$frame"; then
      pass "the composition's time stands still while another window is active ($p1 s, a second later $p2 s)"
    else
      fail "the composition's time stands still while another window is active ($p1 s, a second later $p2 s)"
    fi
    # Long enough that continuing with the paused span added could not pass for a late reading.
    sleep 1

    asked=$EPOCHREALTIME
    xdotool windowactivate --sync "$window" >/dev/null 2>&1
    if wait_for_focus 255 5; then
      q1=$clock a1=$after b1=$before
      jump=$(since "$p2" "$q1")
      if holds "$jump >= -$frame && $jump <= $a1 - $asked + $lead"; then
        pass "reactivated, the time continues from the pause ($p2 s, then $q1 s within $(calc "$a1 - $asked") s)"
      else
        fail "reactivated, the time continues from the pause ($p2 s, then $q1 s within $(calc "$a1 - $asked") s of asking)"
      fi
      sleep 0.5
      read_clock
      moved=$(since "$q1" "$clock")
      if holds "$moved >= ($before - $a1) / 2 && $moved <= $after - $b1 + $lead"; then
        pass "reactivated, the time runs again ($q1 s, then $clock s)"
      else
        fail "reactivated, the time runs again ($q1 s, then $clock s over $(calc "$after - $b1") s)"
      fi
    else
      fail "pause on: the composition is told the player is active again (focus $focus)"
    fi
  fi
  stop_player || fail "pause on: the player ends on SIGTERM"
fi

# --- Without the setting: time runs on while another window is active. ----------------------
if start_clock Running; then
  if give_focus_elsewhere "pause off"; then
    read_clock
    o1=$clock a1=$after b1=$before
    sleep 1
    read_clock
    moved=$(since "$o1" "$clock")
    if holds "$moved >= ($before - $a1) / 2 && $moved <= $after - $b1 + $lead"; then
      pass "without the setting, the time runs on while another window is active ($o1 s, a second later $clock s)"
    else
      fail "without the setting, the time runs on while another window is active ($o1 s, then $clock s over $(calc "$after - $b1") s)"
    fi
  fi
  stop_player || fail "pause off: the player ends on SIGTERM"
fi

finish
