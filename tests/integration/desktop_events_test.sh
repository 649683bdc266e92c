#!/usr/bin/env bash
# What the desktop tells a composition, as remote desktops, touch screens and window managers
# make it happen: the pointer wherever absolute motion puts it (over the window, off it, in a drag
# that leaves it) reaches the Mouse patch and the shaders' `mouse`; minimising the window by the
# window manager hides the application and restoring it (activation, mapping) unhides it.
# Usage: desktop_events_test.sh BUILD_DIR
set -uo pipefail

source_dir=$(cd "$(dirname "$0")/../.." && pwd)
build_dir=$(cd "${1:?usage: desktop_events_test.sh BUILD_DIR}" && pwd)
if [[ -z ${ZZ_DISPLAY_TEST_WRAPPED:-} ]]; then
  ZZ_DISPLAY_TEST_WRAPPED=1 exec "$source_dir/scripts/with-display" bash "$0" "$build_dir"
fi
source "$source_dir/tests/integration/player_session.sh"

identifier=org.zidazuvad.test.told
defaults=$XDG_CONFIG_HOME/zidazuvad/$identifier.plist
size=200

# colour_at X Y: "R,G" (0-255) of the screen at the window's content point (X, Y), top-left.
colour_at() {
  import -silent -window root "$work/root.png" 2>/dev/null || return 1
  convert "$work/root.png" -crop "1x1+$((left + $1))+$((top + $2))" +repage \
    -format '%[fx:round(255*r)],%[fx:round(255*g)]' info: 2>/dev/null
}
# told_pointer DX DY: the colour told.plist shows for the pointer at (DX, DY) from the content's
# top-left corner: 0.5 + a quarter of the position in view sizes, y up.
told_pointer() {
  awk -v x="$1" -v y="$2" -v s=$size 'BEGIN {
    printf "%d,%d", int(255 * (0.5 + x / s / 4) + 0.5), int(255 * (0.5 + (s - y) / s / 4) + 0.5) }'
}
# side_colour SIDE: the colour of the window's left half (the Mouse patch) or right half (the
# shaders).
side_colour() {
  if [[ $1 == left ]]; then colour_at $((size / 10)) $((size / 2))
  else colour_at $((size - size / 10)) $((size / 2)); fi
}
# shows_pointer SIDE DX DY: whether that half shows the pointer at (DX, DY), give or take 2
# levels.
shows_pointer() {
  local got want
  got=$(side_colour "$1") || return 1
  want=$(told_pointer "$2" "$3")
  awk -F, -v g="$got" -v w="$want" 'BEGIN {
    split(g, a, ","); split(w, b, ",")
    exit !(a[1] - b[1] <= 2 && b[1] - a[1] <= 2 && a[2] - b[2] <= 2 && b[2] - a[2] <= 2) }'
}
# hiding_flags: what the composition stored of the flags it was told, in order.
hiding_flags() {
  grep -A1 '<key>zz.told.hiding</key>' "$defaults" 2>/dev/null | sed -n 's/.*<string>\(.*\)<\/string>.*/\1/p'
}
hiding_flags_are() { [[ $(hiding_flags) == "$1" ]]; }

told=$(build_bundle Told told.plist --set zediravi.ov.width=$size --set zediravi.ov.height=$size \
  --info CFBundleIdentifier=$identifier)
if ! start_player "$told"; then
  fail "the window appears"
  finish
fi
read -r left top _ <<<"$(geometry)"

# Each move is absolute (XTEST, as VNC servers and tablets move the pointer); the drag rows hold
# the left button from the first of them to the last.
rows=(
  "over the window|50 150"
  "elsewhere over the window|150 40"
  "off the window, to the left|-100 100"
  "off the window, above its title bar|100 -90"
  "off the window, below and to the right|330 260"
  "back over the window|60 60"
  "in a drag, over the window|120 150"
  "in a drag that left the window|-80 300"
)
for row in "${rows[@]}"; do
  what=${row%%|*}
  read -r dx dy <<<"${row#*|}"
  [[ $what == "in a drag, over the window" ]] && { xdotool mousedown 1; sleep 0.1; }
  xdotool mousemove $((left + dx)) $((top + dy))
  for side in left right; do
    name="the pointer $what reaches the $([[ $side == left ]] && echo "Mouse patch" || echo "shaders")"
    if wait_until 3 shows_pointer "$side" "$dx" "$dy"; then pass "$name"
    else fail "$name: at ($dx,$dy) shows $(side_colour "$side"), wants $(told_pointer "$dx" "$dy")"; fi
  done
done
xdotool mouseup 1

# Minimising by the window manager, restored once by activation and once by mapping.
expected=
for restore in windowactivate windowmap; do
  xdotool windowminimize --sync "$window" 2>/dev/null
  expected=${expected:+$expected,}WillMiniaturize,DidMiniaturize,WillHide,DidHide
  if wait_until 5 hiding_flags_are "$expected"; then
    pass "minimised by the window manager, the application hides"
  else
    fail "minimised by the window manager, the application hides (told \"$(hiding_flags)\")"
  fi
  xdotool "$restore" "$window" 2>/dev/null
  expected=$expected,WillUnhide,DidUnhide
  if wait_until 5 hiding_flags_are "$expected"; then
    pass "restored by $restore, the application unhides"
  else
    fail "restored by $restore, the application unhides (told \"$(hiding_flags)\")"
  fi
done

stop_player || fail "the player ends on SIGTERM"
finish
