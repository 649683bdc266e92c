#!/usr/bin/env bash
# A bundle built from the example starts, keeps running, and ends cleanly on SIGTERM and
# SIGINT; a missing or damaged package ends it with status 1 and one line saying why.
# Usage: launch_test.sh BUILD_DIR
set -uo pipefail

source_dir=$(cd "$(dirname "$0")/../.." && pwd)
build_dir=$(cd "${1:?usage: launch_test.sh BUILD_DIR}" && pwd)

# The player opens windows; give it a display when the caller has none.
if [[ -z ${DISPLAY:-} && -x $source_dir/scripts/with-display && -z ${ZZ_LAUNCH_TEST_WRAPPED:-} ]]; then
  ZZ_LAUNCH_TEST_WRAPPED=1 exec "$source_dir/scripts/with-display" bash "$0" "$build_dir"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/zz-launch-XXXXXX")
player_pid=
cleanup() {
  [[ -n $player_pid ]] && kill -KILL "$player_pid" 2>/dev/null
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

# Keeps the user's own settings out of the test, and lets the defaults check find the file.
export XDG_CONFIG_HOME=$work/config
export SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH=1

bundle=$work/Minimal
executable=$bundle/Minimal
package=$bundle/Resources/.stub.qtz

echo "building $bundle"
if ! "$build_dir/bin/zidazuvad-pack" build "$source_dir/examples/minimal.plist" -o "$bundle" \
  --set zediravi.ov.width=640; then
  echo "FAIL  zidazuvad-pack build"
  exit 1
fi
cp "$package" "$work/package.good"

# Starts the player, checks it is still up after a second, sends `signal` and expects status 0
# within a few seconds.
runs_and_ends_on() {
  local signal=$1 what="SIG$1 ends a running player with status 0"
  local err=$work/stderr.$signal
  "$executable" 2>"$err" &
  player_pid=$!
  sleep 1
  if ! kill -0 "$player_pid" 2>/dev/null; then
    wait "$player_pid"
    fail "the player is still running after 1 s (it ended with status $?)" "$err"
    player_pid=
    return
  fi
  pass "the player is still running after 1 s"
  kill -"$signal" "$player_pid"
  for _ in $(seq 50); do
    kill -0 "$player_pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$player_pid" 2>/dev/null; then
    fail "$what (still running 5 s after SIG$signal)" "$err"
    return  # killed by the cleanup
  fi
  wait "$player_pid"
  local status=$?
  player_pid=
  if [[ $status -eq 0 ]]; then pass "$what"; else fail "$what (status $status)" "$err"; fi
}

# Runs the player on a broken package and expects status 1 and exactly one stderr line holding
# every given word.
refuses_package() {
  local what=$1
  shift
  local err=$work/stderr.refused
  timeout 10 "$executable" 2>"$err"
  local status=$?
  local lines
  lines=$(grep -c '' "$err")
  if [[ $status -ne 1 ]]; then
    fail "$what: status 1 (got $status)" "$err"
    return
  fi
  if [[ $lines -ne 1 ]]; then
    fail "$what: one line on stderr (got $lines)" "$err"
    return
  fi
  local word
  for word in "$@"; do
    if ! grep -q -- "$word" "$err"; then
      fail "$what: the line says \"$word\"" "$err"
      return
    fi
  done
  pass "$what: status 1, one line on stderr: $(cat "$err")"
}

runs_and_ends_on TERM

defaults=$XDG_CONFIG_HOME/zidazuvad/org.zidazuvad.player.minimal.plist
if [[ -e $defaults ]]; then
  if head -c 8 "$defaults" | grep -q -e '^<?xml' -e '^bplist'; then
    pass "the defaults file is a property list after a clean end"
  else
    fail "the defaults file $defaults is a property list"
  fi
else
  echo "skip  the player wrote no defaults file (nothing to check)"
fi

runs_and_ends_on INT

rm "$package"
refuses_package "package missing" "composition package" "missing"

size=$(stat -c %s "$work/package.good")
head -c $((size / 2)) "$work/package.good" >"$package"
refuses_package "package cut in half" "damaged"

head -c 4096 /dev/urandom >"$package"
refuses_package "package of random bytes" "damaged"

cp "$work/package.good" "$package"

if [[ $failures -ne 0 ]]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed"
