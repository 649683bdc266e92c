#!/usr/bin/env bash
# zidazuvad-pack play on a real display, as an author uses it: a composition file and a shader
# file are edited while they play and each save shows in the same window, with the composition's
# time going on and the inputs the user gave a value kept; a save that does not work leaves the
# last good version playing and puts the error over the picture until a save that works takes it
# away.
#
# The composition: the background is the Color input "tint" (its stored value, blue, comes back at
# start); a square in the middle is red once the composition's time passes 2 s, with a green part
# that each version of the file sets. Time starting again at a reload would show the square
# without its red.
#
# Usage: live_test.sh BUILD_DIR
set -uo pipefail

source_dir=$(cd "$(dirname "$0")/../.." && pwd)
build_dir=$(cd "${1:?usage: live_test.sh BUILD_DIR}" && pwd)
if [[ -z ${ZZ_DISPLAY_TEST_WRAPPED:-} ]]; then
  ZZ_DISPLAY_TEST_WRAPPED=1 exec "$source_dir/scripts/with-display" bash "$0" "$build_dir"
fi
source "$source_dir/tests/integration/player_session.sh"

# The temporary bundle goes here, so that its removal can be seen.
export TMPDIR=$work/tmp
mkdir -p "$TMPDIR" "$work/src" "$XDG_CONFIG_HOME/zidazuvad"
source_file=$work/src/tinted.plist

# composition GREEN TINT [SHADER]: a version of the file with the square's green part and the
# tint's default (r,g,b); SHADER replaces the square's shader.
composition() {
  local green=$1 tint=$2
  local shader=${3:-"void main() {
  vec2 d = abs(gl_FragCoord.xy - resolution * 0.5);
  if (max(d.x, d.y) > 40.0) { fragColor = vec4(0.0); return; }
  fragColor = vec4(time > 2.0 ? 1.0 : 0.0, $green, 0.0, 1.0);
}"}
  local r g b
  IFS=, read -r r g b <<<"$tint"
  cat <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0">
<dict>
  <key>zediravi.ov.parameters</key><integer>1</integer>
  <key>inputs</key>
  <array>
    <dict><key>key</key><string>tint</string><key>type</key><string>Color</string>
      <key>default</key><array><real>$r</real><real>$g</real><real>$b</real><real>1</real></array></dict>
  </array>
  <key>patches</key>
  <array>
    <dict><key>id</key><string>background</string><key>class</key><string>Clear</string></dict>
    <dict><key>id</key><string>square</string><key>class</key><string>Shader</string>
      <key>settings</key><dict><key>source</key><string>$shader</string></dict></dict>
  </array>
  <key>connections</key>
  <array><dict><key>from</key><string>tint</string><key>to</key><string>background.color</string></dict></array>
</dict>
</plist>
EOF
}

# Editors save either by writing a new file and renaming it over the old one, or in place.
save_by_rename() { cat >"$source_file.new" && mv "$source_file.new" "$source_file"; }
save_in_place() { cat >"$source_file"; }

# shoot: a screenshot of the window's content; colour_at X Y: a pixel of the last one, "R,G,B".
shoot() { import -silent -window "$window" "$work/live.png" 2>/dev/null; }
colour_at() {
  convert "$work/live.png" -alpha off -crop "1x1+$1+$2" +repage \
    -format '%[fx:round(255*r)],%[fx:round(255*g)],%[fx:round(255*b)]' info: 2>/dev/null
}
centre() { colour_at 160 120; }
corner() { colour_at 3 236; }  # bottom left: the background
top() { colour_at 3 3; }       # top left: under the error overlay's band when it shows
shows() { shoot && [[ $(centre) == "$1" && $(corner) == "$2" && $(top) == "$3" ]]; }
# The band is dark red, 90 % opaque, over the blue background.
overlay_shows() {
  local r g b
  shoot && IFS=, read -r r g b <<<"$(top)" && ((r > 100 && g < 40 && b < 60))
}
stderr_says() { grep -qF "$1" "$work/play.err"; }

# start_play FILE: zidazuvad-pack play FILE in a 320 x 240 window, its stderr in play.err; sets
# play_pid, player_pid (the player is the packer's child: the session helpers follow it) and
# window, and fails when no window shows.
start_play() {
  "$build_dir/bin/zidazuvad-pack" play "$1" --set zediravi.ov.width=320 \
    --set zediravi.ov.height=240 >"$work/play.out" 2>"$work/play.err" &
  play_pid=$!
  player_pid=
  window=
  for _ in $(seq 100); do
    player_pid=$(pgrep -P "$play_pid" | head -n 1)
    [[ -n $player_pid ]] &&
      window=$(xdotool search --onlyvisible --pid "$player_pid" 2>/dev/null | head -n 1)
    [[ -n $window ]] && return 0
    sleep 0.1
  done
  return 1
}
# stop_play: SIGTERM to the packer, which passes it on; its exit status (KILL after 5 s: 137).
stop_play() {
  kill -TERM "$play_pid"
  player_pid=$play_pid
  play_pid=
  wait_for_exit 5
}

# The tint the user chose last time, stored as the player stores it (saving is off, so it stays).
cat >"$XDG_CONFIG_HOME/zidazuvad/org.zidazuvad.player.tinted.play.plist" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0">
<dict><key>tint</key><array><real>0</real><real>0</real><real>1</real><real>1</real></array></dict>
</plist>
EOF

composition 0.0 0,1,0 | save_by_rename
player_err=$work/play.err
play_pid=
trap '[[ -n $play_pid ]] && kill -KILL $play_pid 2>/dev/null; cleanup' EXIT
if ! start_play "$source_file"; then
  fail "play opens the player's window"
  finish
fi
first_window=$window
read -r _ _ width height _ <<<"$(geometry)"
if [[ "$width $height" == "320 240" ]]; then pass "--set reaches the player's settings"
else fail "--set reaches the player's settings ($width x $height)"; fi

if wait_until 10 shows 255,0,0 0,0,255 0,0,255; then
  pass "the composition plays from its file, with the stored tint"
else
  fail "the composition plays from its file, with the stored tint ($(centre) $(corner) $(top))"
fi

# A new green part and a new default tint: the square changes in the same window, time goes on
# (the first picture with the new green still has its red) and the stored tint stays.
composition 1.0 1,0,0 | save_by_rename
seen=
for _ in $(seq 50); do
  shoot && seen=$(centre)
  [[ $seen != "255,0,0" ]] && break
  sleep 0.1
done
if [[ $seen == "255,255,0" ]]; then pass "a save shows at once, and the composition's time goes on"
else fail "a save shows at once, and the composition's time goes on (centre $seen)"; fi
if shoot && [[ $(corner) == "0,0,255" ]]; then pass "an input the user gave a value keeps it"
else fail "an input the user gave a value keeps it ($(corner))"; fi

# A save that is no property list: the last version plays on, under the error.
echo "not a composition" | save_in_place
if wait_until 5 overlay_shows && [[ $(centre) == "255,255,0" ]] && stderr_says "not reloaded"; then
  pass "a file that does not decode leaves the last version playing, the error shown over it"
else
  fail "a file that does not decode leaves the last version playing, the error shown over it ($(top) $(centre))"
fi
# A shader that does not compile fails in the new version's first frame: refused the same way.
composition 0.5 0,1,0 "void main() { fragColor = vec4(undeclared); }" | save_by_rename
if wait_until 5 stderr_says "the shader does not compile" && overlay_shows &&
  [[ $(centre) == "255,255,0" ]]; then
  pass "a shader that does not compile leaves the last version playing, the error shown over it"
else
  fail "a shader that does not compile leaves the last version playing, the error shown over it ($(top) $(centre))"
fi

# The next good save plays and takes the error away.
composition 0.6 0,1,0 | save_in_place
if wait_until 5 shows 255,153,0 0,0,255 0,0,255; then
  pass "a save that works takes the error away"
else
  fail "a save that works takes the error away ($(centre) $(corner) $(top))"
fi
windows=$(xdotool search --onlyvisible --pid "$player_pid" 2>/dev/null | wc -l)
if [[ $windows -eq 1 && $(xdotool search --onlyvisible --pid "$player_pid") == "$first_window" ]]
then pass "every version played in the same window"
else fail "every version played in the same window ($windows windows)"; fi

# The packer passes SIGTERM on, ends with the player and leaves no bundle behind.
status=0
stop_play || status=$?
if [[ $status -eq 0 && -z $(ls -A "$TMPDIR") ]]; then
  pass "play ends cleanly with its player and removes the bundle it made"
else
  fail "play ends cleanly with its player and removes the bundle it made (status $status: $(ls -A "$TMPDIR"))"
fi

# A first version with no inputs has no panel to show; the panel comes with the version that
# brings an input, and Ctrl+comma shows it.
source_file=$work/src/plain.plist
cat >"$source_file" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>patches</key><array>
  <dict><key>id</key><string>background</string><key>class</key><string>Clear</string></dict>
</array></dict></plist>
EOF
start_play "$source_file"
composition 0.0 0,1,0 | save_by_rename
open_panel() {
  xdotool windowactivate --sync "$window" >/dev/null 2>&1
  xdotool key --clearmodifiers ctrl+comma
  find_panel
}
if [[ -n $window ]] && wait_until 5 shows 0,0,0 0,255,0 0,255,0 && wait_until 5 open_panel; then
  pass "an input the file gains shows in the parameters panel"
else
  fail "an input the file gains shows in the parameters panel ($(centre) $(corner) $(top), panel ${panel:-none})"
fi
stop_play

# A shader file as found on the web plays from its source too: each save, in place or by rename,
# shows; one that does not compile leaves the last picture under the error.
source_file=$work/src/wave.frag
# sandbox R,G,B: a shader written for the GLSL sandbox that paints the whole picture one colour.
sandbox() {
  cat <<EOF
#ifdef GL_ES
precision mediump float;
#endif
uniform float time;
uniform vec2 resolution;
void main() {
  gl_FragColor = vec4($1, 1.0);
}
EOF
}
sandbox 0.0,1.0,0.0 | save_by_rename
if start_play "$source_file" && wait_until 10 shows 0,255,0 0,255,0 0,255,0; then
  sandbox 1.0,0.0,0.0 | save_in_place
  wait_until 5 shows 255,0,0 255,0,0 255,0,0
  echo "void main() { gl_FragColor = vec4(nothing); }" | save_by_rename
  if wait_until 5 overlay_shows && [[ $(centre) == "255,0,0" ]] &&
    stderr_says "the shader does not compile"; then
    sandbox 0.0,0.0,1.0 | save_by_rename
    if wait_until 5 shows 0,0,255 0,0,255 0,0,255; then
      pass "a shader file plays from its source, its errors shown over the last picture"
    else
      fail "a shader file plays from its source: the good save after the error ($(centre) $(top))"
    fi
  else
    fail "a shader file plays from its source: a save that does not compile ($(centre) $(top))"
  fi
  stop_play
else
  fail "a shader file plays from its source ($(centre) $(corner) $(top))"
fi

# A file that does not decode does not start: each problem, as check lists them.
echo '<plist version="1.0"><dict><key>inputs</key><string>x</string></dict></plist>' \
  >"$work/src/broken.plist"
status=0
"$build_dir/bin/zidazuvad-pack" play "$work/src/broken.plist" >/dev/null 2>"$work/broken.err" ||
  status=$?
if [[ $status -eq 1 ]] && grep -q "^$work/src/broken.plist: inputs" "$work/broken.err"; then
  pass "a file that does not decode is refused at start with its problems"
else
  fail "a file that does not decode is refused at start with its problems (status $status)"
  sed 's/^/      /' "$work/broken.err"
fi

finish
