#!/usr/bin/env bash
# Under a compositing manager a composition without the host protocol shows the desktop behind
# its window wherever it draws nothing, and a window the composition asks to be opaque does not.
# Usage: transparency_test.sh BUILD_DIR
set -uo pipefail

source_dir=$(cd "$(dirname "$0")/../.." && pwd)
build_dir=$(cd "${1:?usage: transparency_test.sh BUILD_DIR}" && pwd)
if [[ -z ${ZZ_DISPLAY_TEST_WRAPPED:-} ]]; then
  ZZ_DISPLAY_TEST_WRAPPED=1 exec "$source_dir/scripts/with-display" bash "$0" "$build_dir"
fi
source "$source_dir/tests/integration/player_session.sh"

xcompmgr >/dev/null 2>&1 &
compositor=$!
trap 'kill $compositor 2>/dev/null; cleanup' EXIT

# The colour on the screen (the compositor's picture) at x y, as "R,G,B".
screen_colour() {
  import -silent -window root -crop "1x1+$1+$2" +repage \
    -format '%[fx:round(255*r)],%[fx:round(255*g)],%[fx:round(255*b)]' info: 2>/dev/null
}

glass=$(build_bundle Glass glass.plist --set zediravi.ov.width=320 --set zediravi.ov.height=240)
if start_player "$glass"; then
  # Half-transparent red over the desktop: half of each, as the compositor blends the picture
  # (premultiplied, as X expects) over what lies behind.
  near() { [[ $(($1 - $2)) -ge -8 && $(($1 - $2)) -le 8 ]]; }
  blended() {
    local r g b dr dg db
    IFS=, read -r r g b <<<"$1"
    IFS=, read -r dr dg db <<<"$desktop"
    [[ -n $b && -n $db ]] && near "$r" $(((255 + dr) / 2)) && near "$g" $((dg / 2)) &&
      near "$b" $((db / 2))
  }
  # The desktop is read beside the window each time: the compositor may paint the root only
  # after it has started, and a loaded machine shows black until then.
  seen=
  for _ in $(seq 30); do
    desktop=$(screen_colour 5 5)
    seen=$(screen_colour 640 400)
    blended "$seen" && break
    sleep 0.1
  done
  if [[ -n $desktop && $seen != "$desktop" ]] && blended "$seen"; then
    pass "a half-transparent composition is blended with the desktop ($seen over $desktop)"
  else
    fail "a half-transparent composition is blended with the desktop ($seen over $desktop)"
  fi
  stop_player
else
  fail "the transparent composition's window appears"
fi

signal=$(build_bundle Signal signal.plist --set zediravi.ov.width=320 --set zediravi.ov.height=240)
if start_player "$signal"; then
  seen=
  for _ in $(seq 30); do
    seen=$(screen_colour 640 400)
    [[ $seen == "255,0,0" ]] && break
    sleep 0.1
  done
  if [[ $seen == "255,0,0" ]]; then pass "a window the composition keeps opaque covers the desktop"
  else fail "a window the composition keeps opaque covers the desktop ($seen)"; fi
  stop_player
else
  fail "the opaque composition's window appears"
fi

finish
