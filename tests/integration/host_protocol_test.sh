#!/usr/bin/env bash
# A composition that speaks the host protocol steers its real window under a window manager:
# it retitles the window, raises and lowers it, moves and sizes it to a requested frame, fills
# the screen (by resizing at the normal level, by covering it at the shielding level) and comes
# back, lets clicks through, stores a preference and quits. The composition below holds one state per digit key;
# each check waits for the window to show that state. Then compositions/levels.plist, which shows
# its parameters window, walks through the levels: the panel stays one level above the player.
# Usage: host_protocol_test.sh BUILD_DIR
set -uo pipefail

source_dir=$(cd "$(dirname "$0")/../.." && pwd)
build_dir=$(cd "${1:?usage: host_protocol_test.sh BUILD_DIR}" && pwd)
if [[ -z ${ZZ_DISPLAY_TEST_WRAPPED:-} ]]; then
  ZZ_DISPLAY_TEST_WRAPPED=1 exec "$source_dir/scripts/with-display" bash "$0" "$build_dir"
fi
source "$source_dir/tests/integration/player_session.sh"

identifier=org.zidazuvad.test.hostprotocol
preference=zz.hostProtocolTest.answer

cat >"$work/steer.plist" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0">
<dict>
	<key>name</key>
	<string>Steer</string>
	<key>zediravi.ov.width</key>
	<integer>640</integer>
	<key>zediravi.ov.height</key>
	<integer>360</integer>
	<key>protocols</key>
	<array>
		<string>zediravi.ZudirorOdedivaravi</string>
	</array>
	<key>patches</key>
	<array>
		<dict>
			<key>id</key>
			<string>keys</string>
			<key>class</key>
			<string>Keyboard</string>
		</dict>
		<dict>
			<key>id</key>
			<string>steer</string>
			<key>class</key>
			<string>Script</string>
			<key>settings</key>
			<dict>
				<key>inputs</key>
				<dict>
					<key>key</key>
					<string>String</string>
				</dict>
				<key>outputs</key>
				<dict>
					<key>window</key>
					<string>Structure</string>
					<key>application</key>
					<string>Structure</string>
					<key>color</key>
					<string>Color</string>
				</dict>
				<key>source</key>
				<string>-- The last digit typed is the state asked for; it holds until the next one.
local FRAME = {x = 120, y = 150, w = 400, h = 300, animate = false}
local STATES = {
  ["1"] = {title = "hp one", level = 2},
  ["2"] = {title = "hp two", level = 0},
  ["3"] = {title = "hp three", level = 1, fullscreen = true},
  ["4"] = {title = "hp four", level = 1},
  ["5"] = {title = "hp five", level = 4, fullscreen = true},
  ["6"] = {title = "hp six", level = 1},
  ["7"] = {title = "hp seven", level = 1, clickThrough = true},
  ["9"] = {title = "hp quit", level = 1, quit = true},
}
local state = nil
function main(inputs, ctx)
  state = STATES[inputs.key] or state
  if state == nil then
    return {window = {windowTitle = "hp ready", windowOpaque = true},
            application = {}, color = {0.2, 0.2, 0.2, 1}}
  end
  return {
    window = {windowTitle = state.title, windowLevel = state.level, windowFrame = FRAME,
              windowFullscreen = state.fullscreen == true, windowOpaque = true,
              windowIgnoresMouseEvents = state.clickThrough == true},
    application = {applicationPreferences = {["zz.hostProtocolTest.answer"] = 42},
                   applicationShouldTerminate = state.quit == true},
    color = {0.1, 0.5, 0.9, 1},
  }
end</string>
			</dict>
		</dict>
		<dict>
			<key>id</key>
			<string>background</string>
			<key>class</key>
			<string>Clear</string>
		</dict>
	</array>
	<key>connections</key>
	<array>
		<dict><key>from</key><string>keys.lastKey</string><key>to</key><string>steer.key</string></dict>
		<dict><key>from</key><string>steer.color</string><key>to</key><string>background.color</string></dict>
		<dict><key>from</key><string>steer.window</string><key>to</key><string>_protocolOutput_NSWindow</string></dict>
		<dict><key>from</key><string>steer.application</string><key>to</key><string>_protocolOutput_NSApplication</string></dict>
	</array>
</dict>
</plist>
EOF


title_is() { [[ $(window_property _NET_WM_NAME) == "\"$1\"" ]]; }
# The window manager's state atoms for the window, one per line.
states() { window_property _NET_WM_STATE | tr -d ' ' | tr ',' '\n'; }
state_is() {
  local wanted=$1 actual
  actual=$(states | grep -E '^_NET_WM_STATE_(ABOVE|BELOW|FULLSCREEN)$' | sort | tr '\n' ' ')
  [[ $actual == "$wanted" ]]
}
geometry_is() { [[ $(geometry | cut -d' ' -f1-4) == "$1" ]]; }
# Whether the pointer, at the middle of the content, is over the desktop itself: nothing there
# takes it (the window manager's frame follows the window's input region).
root_id=$(($(xwininfo -root | awk '/Window id:/ {print $4}')))
pointer_reaches_desktop() {
  local x y w h
  read -r x y w h _ <<<"$(geometry)"
  xdotool mousemove $((x + w / 2)) $((y + h / 2))
  [[ $(xdotool getmouselocation --shell | sed -n 's/^WINDOW=//p') -eq $root_id ]]
}
# The content spans the screen's width and reaches its bottom edge (a title bar may sit above).
fills_screen_below_title() {
  local x y w h
  read -r x y w h _ <<<"$(geometry)"
  [[ $x -eq 0 && $w -eq 1280 && $((y + h)) -eq 800 && $y -le 40 ]]
}

# go DIGIT TITLE: types the digit into the window until the window carries the state's title.
go() {
  local _
  for _ in 1 2 3; do
    xdotool windowactivate --sync "$window" >/dev/null 2>&1
    xdotool key --clearmodifiers "$1"
    wait_until 3 title_is "$2" && return 0
  done
  return 1
}

# expect WHAT SECONDS COMMAND...: one result line for a condition awaited for a while.
expect() {
  local what=$1 seconds=$2
  shift 2
  if wait_until "$seconds" "$@"; then
    pass "$what"
  else
    fail "$what (content at $(geometry | cut -d' ' -f1-4), states: $(states | tr '\n' ' '))"
  fi
}

bundle=$work/Steer
if ! "$build_dir/bin/zidazuvad-pack" build "$work/steer.plist" -o "$bundle" \
  --info CFBundleIdentifier=$identifier >/dev/null; then
  fail "zidazuvad-pack builds the composition"
  finish
fi

# The requested frame, in X terms: the frame's lower-left corner (120, 150) and a 400x300
# content on the 800-pixel-high screen put the content's top-left corner at (120, 350).
requested="120 350 400 300"
windowed_states=""

if ! start_player "$bundle/Steer"; then
  fail "the player's window appears"
  stop_player
  finish
fi

expect "the composition titles the window (_NET_WM_NAME)" 5 title_is "hp ready"

if go 1 "hp one"; then
  expect "level 2 (floating) keeps the window above others" 5 state_is "_NET_WM_STATE_ABOVE "
  expect "windowFrame moves and sizes the window to $requested" 5 geometry_is "$requested"
else
  fail "the window takes the title of state 1 (now $(window_property _NET_WM_NAME))"
fi

if go 2 "hp two"; then
  expect "level 0 (desktop) keeps the window below others" 5 state_is "_NET_WM_STATE_BELOW "
else
  fail "the window takes the title of state 2"
fi

if go 3 "hp three"; then
  expect "level 1 (normal): neither above nor below" 5 state_is "$windowed_states"
  expect "full screen at the normal level: the window's frame is the screen's" 5 \
    fills_screen_below_title
else
  fail "the window takes the title of state 3"
fi

if go 4 "hp four"; then
  expect "leaving full screen restores the frame" 5 geometry_is "$requested"
else
  fail "the window takes the title of state 4"
fi

if go 5 "hp five"; then
  expect "full screen at the shielding level covers the screen above everything" 5 \
    state_is "_NET_WM_STATE_ABOVE _NET_WM_STATE_FULLSCREEN "
  expect "the covering view has the whole screen, no title bar" 5 geometry_is "0 0 1280 800"
else
  fail "the window takes the title of state 5"
fi

if go 6 "hp six"; then
  expect "leaving the covering view: back to the normal level" 5 state_is "$windowed_states"
  expect "leaving the covering view: back to the frame" 5 geometry_is "$requested"
  if pointer_reaches_desktop; then fail "the window takes the pointer before it lets clicks through"
  else pass "the window takes the pointer before it lets clicks through"; fi
else
  fail "the window takes the title of state 6"
fi

if go 7 "hp seven"; then
  expect "windowIgnoresMouseEvents lets the pointer through to the desktop" 5 \
    pointer_reaches_desktop
else
  fail "the window takes the title of state 7"
fi

xdotool windowactivate --sync "$window" >/dev/null 2>&1
xdotool key --clearmodifiers 9
wait_for_exit 10
status=$?
if [[ $status -eq 0 ]]; then pass "applicationShouldTerminate ends the player with status 0"
else fail "applicationShouldTerminate ends the player with status 0 (got $status)"; fi

defaults=$XDG_CONFIG_HOME/zidazuvad/$identifier.plist
if grep -A1 "<key>$preference</key>" "$defaults" 2>/dev/null | grep -q '<integer>42</integer>'
then
  pass "the stored preference is in the defaults file after quitting"
else
  fail "the stored preference is in $defaults after quitting ($(head -c 400 "$defaults" 2>&1))"
fi

# The parameters window keeps one level above the player window: from the start, while the
# composition keeps asking for the level the player already has, and after every change.
# Each check names the layer of both windows (xprop) and that the panel is stacked above the
# player (the window manager's stacking list, bottom first).
layer_of() {
  xprop -id "$1" _NET_WM_STATE 2>/dev/null | sed -n 's/^[^=]*= //p' | tr -d ' ' | tr ',' '\n' |
    grep -E '^_NET_WM_STATE_(ABOVE|BELOW)$' | sort | tr '\n' ' '
}
panel_above_player() {
  local stacking
  stacking=$(xprop -root _NET_CLIENT_LIST_STACKING | sed -n 's/^[^#]*# //p' | tr -d ' ' |
    tr ',' '\n' | while read -r id; do echo $((id)); done)
  local player_at panel_at
  player_at=$(grep -nx "$((window))" <<<"$stacking" | cut -d: -f1)
  panel_at=$(grep -nx "$((panel))" <<<"$stacking" | cut -d: -f1)
  [[ -n $player_at && -n $panel_at && $panel_at -gt $player_at ]]
}
layers_are() {
  [[ $(layer_of "$window") == "$1" && $(layer_of "$panel") == "$2" ]] && panel_above_player
}
expect_layers() {
  local what=$1 player=$2 parameters=$3
  if wait_until 5 layers_are "$player" "$parameters"; then
    pass "$what"
  else
    fail "$what (player: \"$(layer_of "$window")\", panel: \"$(layer_of "$panel")\", panel above: $(panel_above_player && echo yes || echo no))"
  fi
}

levels=$(build_bundle Levels levels.plist) || fail "zidazuvad-pack builds the levels composition"
if [[ -n $levels ]] && start_player "$levels" && wait_until 5 title_is "level 1" &&
  wait_until 5 find_panel; then
  expect_layers "at start, level 1 asked for all along: player normal, panel above it" \
    "" "_NET_WM_STATE_ABOVE "
  for step in "0||" "2|_NET_WM_STATE_ABOVE |_NET_WM_STATE_ABOVE " \
    "3|_NET_WM_STATE_ABOVE |_NET_WM_STATE_ABOVE " "4|_NET_WM_STATE_ABOVE |_NET_WM_STATE_ABOVE " \
    "1||_NET_WM_STATE_ABOVE " "0||"; do
    IFS='|' read -r level player parameters <<<"$step"
    [[ $level == 0 ]] && player="_NET_WM_STATE_BELOW "
    if go "$level" "level $level"; then
      expect_layers "level $level: player \"$player\", panel \"$parameters\" above it" \
        "$player" "$parameters"
    else
      fail "the player window takes the title of level $level"
    fi
  done
else
  fail "the levels player starts with its parameters window"
fi
stop_player || fail "the levels player ends on SIGTERM"

finish
