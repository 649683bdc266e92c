#!/usr/bin/env bash
# The parameters window on a real display, as a user meets it: the menu key opens the panel, a
# drag on the Waves slider changes the picture at once, the edit is stored and comes back at the
# next start, also after the player was killed a second after an edit. Both looks open: the
# utility panel light, the heads-up panel dark.
#
# The picture check does not depend on the moment: the composition's background undulates with
# time, but how much it undulates at the scale of its waves grows with the Waves input.
#
# Usage: parameters_test.sh BUILD_DIR
# PARAMETERS_TEST_PICTURES=DIR also keeps a screenshot of each look with the panel open there
# (parameters-window-utility.png, parameters-window-hud.png).
set -uo pipefail

source_dir=$(cd "$(dirname "$0")/../.." && pwd)
build_dir=$(cd "${1:?usage: parameters_test.sh BUILD_DIR}" && pwd)
if [[ -z ${ZZ_DISPLAY_TEST_WRAPPED:-} ]]; then
  ZZ_DISPLAY_TEST_WRAPPED=1 PARAMETERS_TEST_PICTURES=${PARAMETERS_TEST_PICTURES:-} \
    exec "$source_dir/scripts/with-display" bash "$0" "$build_dir"
fi
source "$source_dir/tests/integration/player_session.sh"

identifier=org.zidazuvad.test.parameters
defaults=$XDG_CONFIG_HOME/zidazuvad/$identifier.plist

# Where the editor puts the Waves slider, from the panel's top-left content corner: the first
# row, its slider between x 104 and 223.
slider_y=23
slider_left=104
slider_right=223

# bundle NAME LOOK: the parameters example with the given look, saving its inputs.
bundle() {
  "$build_dir/bin/zidazuvad-pack" build "$source_dir/examples/parameters.plist" -o "$work/$1" \
    --resource "$source_dir/examples/parameters-image.png" \
    --set zediravi.ov.parameters="$2" --set zediravi.ov.saveInputParameters=true \
    --info CFBundleIdentifier=$identifier >/dev/null || return 1
  echo "$work/$1/$1"
}


# waviness: how strongly the background undulates at the scale of its waves, 0-1000: a
# band-pass of the right part of the picture (clear of the panel, the frame and the caption).
waviness() {
  import -silent -window "$window" "$work/waves.png" 2>/dev/null || return 1
  convert "$work/waves.png" -crop 180x260+455+90 +repage -colorspace gray -blur 0x5 \
    \( +clone -blur 0x20 \) -compose difference -composite \
    -format '%[fx:round(mean*1000)]' info: 2>/dev/null
}
drawn() { [[ $(centre_colour) != "0,0,0" && -n $(centre_colour) ]]; }
wavier_than() { local w; w=$(waviness) && ((w * 2 >= $1 * 3)); }   # at least 1.5 times
calmer_than() { local w; w=$(waviness) && ((w * 10 <= $1 * 7)); }   # at most 0.7 times

# open_panel: the menu key in the player window; sets panel (the panel's X id).
open_panel() {
  xdotool windowactivate --sync "$window" >/dev/null 2>&1
  xdotool key --clearmodifiers ctrl+comma
  wait_until 5 find_panel
}

# drag_waves FROM_X TO_X: presses on the Waves slider at FROM_X and lets go at TO_X (both from
# the panel's left content edge), in steps the editor sees as a drag.
drag_waves() {
  local px py _
  read -r px py _ <<<"$(xwininfo -id "$panel" | awk '
    /Absolute upper-left X/ {x = $NF} /Absolute upper-left Y/ {y = $NF} END {print x, y}')"
  local y=$((py + slider_y)) x=$((px + $1)) to=$((px + $2)) step
  xdotool mousemove "$x" "$y"
  sleep 0.2
  xdotool mousedown 1
  sleep 0.2
  step=$(((to - x) / 5))
  for _ in 1 2 3 4 5; do
    x=$((x + step))
    xdotool mousemove "$x" "$y"
    sleep 0.1
  done
  xdotool mousemove "$to" "$y"
  sleep 0.2
  xdotool mouseup 1
}

# stored_waves: the Waves value in the defaults file, "" when none is stored.
stored_waves() {
  grep -A1 '<key>waves</key>' "$defaults" 2>/dev/null | sed -n 's/.*<real>\([^<]*\)<.*/\1/p'
}
stored_is() { [[ $(stored_waves) == "$1" ]]; }

# panel_shade: the grey level (0-255) of the panel's empty lower part, below the rows.
panel_shade() {
  import -silent -window "$panel" "$work/panel.png" 2>/dev/null || return 1
  convert "$work/panel.png" -gravity south -crop 200x60+0+20 +repage -colorspace gray \
    -format '%[fx:round(255*mean)]' info: 2>/dev/null
}

panel_shown() { xdotool search --onlyvisible --pid "$player_pid" 2>/dev/null | grep -qx "$panel"; }
panel_gone() { ! panel_shown; }
player_active() { [[ $(xdotool getactivewindow 2>/dev/null) == "$window" ]]; }

keep_picture() {
  [[ -n ${PARAMETERS_TEST_PICTURES:-} ]] || return 0
  mkdir -p "$PARAMETERS_TEST_PICTURES"
  import -silent -window root "$PARAMETERS_TEST_PICTURES/$1" 2>/dev/null
}

utility=$(bundle Parameters 1) || { fail "zidazuvad-pack builds the parameters example"; finish; }

# First run: open, edit, quit.
if start_player "$utility"; then
  wait_until 10 drawn || fail "the composition draws (centre: $(centre_colour))"
  before=$(waviness)
  if open_panel; then
    pass "the menu key (Ctrl+comma) opens the parameters panel"
    read -r _ _ pw ph _ <<<"$(xwininfo -id "$panel" | awk '/Width:/ {w = $NF} /Height:/ {h = $NF}
      END {print 0, 0, w, h}')"
    if [[ "$pw x $ph" == "300 x 400" ]]; then pass "the panel's content is 300 x 400"
    else fail "the panel's content is 300 x 400 (got $pw x $ph)"; fi
    type=$(xprop -id "$panel" _NET_WM_WINDOW_TYPE 2>/dev/null)
    if [[ $type == *_NET_WM_WINDOW_TYPE_UTILITY* ]]; then pass "the panel is a utility window"
    else fail "the panel is a utility window ($type)"; fi
    sleep 0.5  # the fade in and the editor's first frames
    shade=$(panel_shade)
    if [[ -n $shade && $shade -gt 160 ]]; then pass "the utility panel is light ($shade)"
    else fail "the utility panel is light (grey level $shade)"; fi
    keep_picture parameters-window-utility.png

    drag_waves $((slider_left + 6)) 290
    if wait_until 5 wavier_than "$before"; then
      pass "dragging Waves to its maximum changes the picture ($before -> $(waviness))"
    else
      fail "dragging Waves to its maximum changes the picture ($before -> $(waviness))"
    fi
    if wait_until 3 stored_is 12; then pass "the edit is stored at once (waves 12)"
    else fail "the edit is stored at once (stored: \"$(stored_waves)\")"; fi
  else
    fail "the menu key (Ctrl+comma) opens the parameters panel"
  fi
  xdotool key --clearmodifiers ctrl+q
  wait_for_exit 5
  status=$?
  if [[ $status -eq 0 ]]; then pass "Ctrl+Q quits with status 0"
  else fail "Ctrl+Q quits with status 0 (got $status)"; fi
else
  fail "the player's window appears"
  stop_player
fi

# Second run: the value is back; edit again and kill the player a second later.
if [[ -n ${before:-} ]] && start_player "$utility"; then
  wait_until 10 drawn
  if wait_until 5 wavier_than "$before"; then
    pass "the next start shows the edited value ($before -> $(waviness))"
  else
    fail "the next start shows the edited value ($before -> $(waviness))"
  fi
  if open_panel; then
    drag_waves $((slider_right - 6)) 20
    if wait_until 5 calmer_than "$before"; then
      pass "dragging Waves to its minimum changes the picture ($before -> $(waviness))"
    else
      fail "dragging Waves to its minimum changes the picture ($before -> $(waviness))"
    fi
  else
    fail "the panel opens again"
  fi
  sleep 1
  kill -KILL "$player_pid"
  wait_for_exit 1 2>/dev/null
  if stored_is 1; then pass "the edit outlives kill -9 a second later (waves 1)"
  else fail "the edit outlives kill -9 a second later (stored: \"$(stored_waves)\")"; fi
else
  fail "the player starts again"
fi

# Third run: the value from before the kill is back.
if [[ -n ${before:-} ]] && start_player "$utility"; then
  wait_until 10 drawn
  if wait_until 5 calmer_than "$before"; then
    pass "the start after kill -9 shows the last edit ($before -> $(waviness))"
  else
    fail "the start after kill -9 shows the last edit ($before -> $(waviness))"
  fi
  stop_player || fail "the player ends on SIGTERM"
else
  fail "the player starts after kill -9"
fi

# The heads-up look: dark.
rm -f "$defaults"
hud=$(bundle ParametersHUD 2)
if [[ -n $hud ]] && start_player "$hud"; then
  wait_until 10 drawn
  if open_panel; then
    sleep 0.5
    shade=$(panel_shade)
    if [[ -n $shade && $shade -lt 100 ]]; then pass "the heads-up panel is dark ($shade)"
    else fail "the heads-up panel is dark (grey level $shade)"; fi
    keep_picture parameters-window-hud.png

    # The close button: the panel fades out, stays a moment, then goes; the player plays on
    # with the keyboard back.
    wmctrl -i -c "$panel"
    sleep 0.3
    if panel_shown; then pass "the closed panel stays on screen while it fades out"
    else fail "the closed panel stays on screen while it fades out"; fi
    if wait_until 3 player_active; then pass "closing the panel makes the player window active"
    else fail "closing the panel makes the player window active ($(xdotool getactivewindow))"; fi
    if wait_until 3 panel_gone; then pass "the closed panel leaves the screen"
    else fail "the closed panel leaves the screen"; fi
    if kill -0 "$player_pid" 2>/dev/null; then pass "closing the panel does not end the player"
    else fail "closing the panel does not end the player"; fi
    if open_panel; then pass "the menu key brings the closed panel back"
    else fail "the menu key brings the closed panel back"; fi
  else
    fail "the menu key opens the heads-up panel"
  fi
  stop_player || fail "the heads-up player ends on SIGTERM"
else
  fail "the heads-up player's window appears"
fi

finish
