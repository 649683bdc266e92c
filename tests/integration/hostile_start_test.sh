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

work=$(mktemp -d "${TMPDIR:-/tmp}/zz-hostile-XXXXXX")
player_pid=
server_pid=
cleanup() {
  [[ -n $player_pid ]] && kill -KILL "$player_pid" 2>/dev/null
  if [[ -n $server_pid ]]; then
    kill -CONT "$server_pid" 2>/dev/null
    kill "$server_pid" 2>/dev/null
  fi
  chmod -R u+rwX "$work" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
pass() { echo "ok    $1"; }
fail() {
  echo "FAIL  $1"
  [[ -n ${2:-} && -s $2 ]] && sed 's/^/      stderr: /' "$2"
  failures=$((failures + 1))
}

# The package rows need no display: the package is read before any window exists.
unset DISPLAY
export XDG_CONFIG_HOME=$work/config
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
  local err=$work/stderr.unreadable
  timeout -k 2 10 "$@" 2>"$err"
  local status=$?
  if [[ $status -eq 124 || $status -eq 137 ]]; then
    fail "$what: the player ends (still waiting after 10 s)" "$err"
  elif [[ $status -ne 1 ]]; then
    fail "$what: status 1 (got $status)" "$err"
  elif [[ $(grep -c '' "$err") -ne 1 ]]; then
    fail "$what: one line on stderr" "$err"
  elif ! grep -q "cannot be read ($reason)" "$err" || grep -q damaged "$err"; then
    fail "$what: the line says \"cannot be read ($reason)\"" "$err"
  else
    pass "$what: $(cat "$err")"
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
  local err=$work/stderr.stalled
  "$@" 2>"$err" &
  player_pid=$!
  sleep 1.5
  if ! kill -0 "$player_pid" 2>/dev/null; then
    wait "$player_pid"
    fail "$what: start-up stalls (the player ended with status $?)" "$err"
    player_pid=
    return
  fi
  kill -"$signal" "$player_pid"
  for _ in $(seq 30); do
    kill -0 "$player_pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$player_pid" 2>/dev/null; then
    fail "$what: SIG$signal ends it (still running 3 s later)" "$err"
    kill -KILL "$player_pid"
    wait "$player_pid" 2>/dev/null
    player_pid=
    return
  fi
  wait "$player_pid"
  local status=$?
  player_pid=
  if [[ $status -eq 1 ]]; then
    pass "$what: SIG$signal ends it with status 1"
  else
    fail "$what: SIG$signal ends it with status 1 (got $status)" "$err"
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

if [[ $failures -ne 0 ]]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed"
