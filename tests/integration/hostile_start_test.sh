#!/usr/bin/env bash
# Hostile files and a stalled start-up: a package that cannot be read (a folder, a named pipe, a
# file without read permission) ends the player at once with status 1 and one line saying why,
# never "damaged" and never a wait; and while start-up is stalled (a plug-in that never returns
# from loading, a display server that never answers) SIGTERM and SIGINT end the player at once
# with status 1.
# Usage: hostile_start_test.sh BUILD_DIR
set -uo pipefail

source_dir=$(cd "$(dirname "$0")/../.." && pwd)
build_dir=$(cd "${1:?usage: hostile_start_test.sh BUILD_DIR}" && pwd)

source "$source_dir/tests/integration/player_session.sh"
server_pid=
# The session's clean-up, and the stopped display server and the unreadable files of this test.
cleanup() {
  [[ -n $player_pid ]] && kill -KILL "$player_pid" 2>/dev/null
  if [[ -n $server_pid ]]; then
    kill -CONT "$server_pid" 2>/dev/null
    kill "$server_pid" 2>/dev/null
  fi
  chmod -R u+rwX "$work" 2>/dev/null
  rm -rf "$work"
}

# The package rows need no display: the package is read before any window exists.
unset DISPLAY
# Readable by the unprivileged user of the permission row.
chmod 755 "$work"

bundle=$work/Hostile
executable=$bundle/Hostile
package=$bundle/Resources/.stub.qtz
if ! "$build_dir/bin/zidazuvad-pack" build "$source_dir/examples/minimal.plist" -o "$bundle" \
  >/dev/null; then
  echo "FAIL  zidazuvad-pack build"
  exit 1
fi
cp "$package" "$work/package.good"

# Runs COMMAND... on the package as it is now and expects, within 10 s, status 1 and exactly one
# line on stderr that says "cannot be read" and REASON, and not "damaged".
refused_as_unreadable() {
  local what=$1 reason=$2
  shift 2
  player_err=$work/stderr.unreadable
  timeout -k 2 10 "$@" 2>"$player_err"
  local status=$?
  if [[ $status -eq 124 || $status -eq 137 ]]; then
    fail "$what: the player ends (still waiting after 10 s)"
  elif [[ $status -ne 1 ]]; then
    fail "$what: status 1 (got $status)"
  elif [[ $(grep -c '' "$player_err") -ne 1 ]]; then
    fail "$what: one line on stderr"
  elif ! grep -q "cannot be read ($reason)" "$player_err" || grep -q damaged "$player_err"; then
    fail "$what: the line says \"cannot be read ($reason)\""
  else
    pass "$what: $(cat "$player_err")"
  fi
}

rm "$package"
mkfifo "$package"
refused_as_unreadable "package is a named pipe" "not a regular file" "$executable"
rm "$package"

mkdir "$package"
refused_as_unreadable "package is a folder" "Is a directory" "$executable"
rmdir "$package"

cp "$work/package.good" "$package"
chmod 000 "$package"
if [[ $(id -u) -eq 0 ]]; then
  # Root reads any file: the row runs as nobody.
  if command -v setpriv >/dev/null; then
    refused_as_unreadable "package with mode 000 (as nobody)" "Permission denied" \
      setpriv --reuid=65534 --regid=65534 --clear-groups "$executable"
  else
    echo "skip  package with mode 000 (no setpriv to run as another user)"
  fi
else
  refused_as_unreadable "package with mode 000" "Permission denied" "$executable"
fi
chmod 644 "$package"

# Starts COMMAND... (which stalls in start-up), checks that it is still running after 1.5 s,
# sends SIGNAL and expects status 1 within 3 s.
stalled_start_ends_on() {
  local what=$1 signal=$2
  shift 2
  player_err=$work/stderr.stalled
  "$@" 2>"$player_err" &
  player_pid=$!
  sleep 1.5
  if ! kill -0 "$player_pid" 2>/dev/null; then
    wait_for_exit 0
    fail "$what: start-up stalls (the player ended with status $?)"
    return
  fi
  kill -"$signal" "$player_pid"
  wait_for_exit 3
  local status=$?
  if [[ $status -eq 1 ]]; then
    pass "$what: SIG$signal ends it with status 1"
  elif [[ $status -eq 137 ]]; then
    fail "$what: SIG$signal ends it (still running 3 s later)"
  else
    fail "$what: SIG$signal ends it with status 1 (got $status)"
  fi
}

# A built-in plug-in whose loading never returns: set-up stalls inside the application's start.
stall=$bundle/PlugIns/Stall.plugin
mkdir -p "$stall"
cp "$build_dir/tests/lib/libzz_stalling_plugin.so" "$stall/plugin.so"
cat >"$stall/Info.plist" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
  <key>CFBundleExecutable</key>
  <string>plugin.so</string>
  <key>GFPlugIn</key>
  <true/>
</dict>
</plist>
EOF
stalled_start_ends_on "a plug-in that never finishes loading" TERM "$executable"
stalled_start_ends_on "a plug-in that never finishes loading" INT "$executable"
rm -rf "$bundle/PlugIns"

# A display server that accepts connections and never answers (stopped): opening the display
# stalls before the application starts.
if command -v Xvfb >/dev/null; then
  Xvfb -displayfd 3 -nolisten tcp -screen 0 640x480x24 3>"$work/display" 2>/dev/null &
  server_pid=$!
  for _ in $(seq 100); do
    [[ -s $work/display ]] && break
    sleep 0.1
  done
  if [[ -s $work/display ]]; then
    kill -STOP "$server_pid"
    stalled_start_ends_on "a display server that never answers" TERM \
      env DISPLAY=":$(cat "$work/display")" "$executable"
  else
    fail "Xvfb did not start"
  fi
else
  echo "skip  a display server that never answers (no Xvfb)"
fi

finish
