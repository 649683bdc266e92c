#!/usr/bin/env bash
# Whatever ends the player, the composition's very last frame still counts: a preference that
# the composition stores only in the frame carrying applicationWillTerminate is in the defaults
# file once the player has gone, after the composition's own quit request, SIGTERM, Ctrl+Q, Esc
# (with zediravi.ov.escToExit) and the window manager's close. Each way is tried QUIT_TEST_ROUNDS times (3 unless set), each
# time from a defaults file that does not have the preference.
# Usage: quit_test.sh BUILD_DIR
set -uo pipefail

source_dir=$(cd "$(dirname "$0")/../.." && pwd)
build_dir=$(cd "${1:?usage: quit_test.sh BUILD_DIR}" && pwd)
if [[ -z ${ZZ_DISPLAY_TEST_WRAPPED:-} ]]; then
  ZZ_DISPLAY_TEST_WRAPPED=1 QUIT_TEST_ROUNDS=${QUIT_TEST_ROUNDS:-} \
    exec "$source_dir/scripts/with-display" bash "$0" "$build_dir"
fi
source "$source_dir/tests/integration/player_session.sh"

rounds=${QUIT_TEST_ROUNDS:-3}
identifier=org.zidazuvad.test.farewell
defaults=$XDG_CONFIG_HOME/zidazuvad/$identifier.plist

farewell=$(build_bundle Farewell farewell.plist --info CFBundleIdentifier=$identifier) ||
  { fail "zidazuvad-pack builds the composition"; finish; }

title_is() { [[ $(window_property _NET_WM_NAME) == "\"$1\"" ]]; }
said_goodbye() {
  grep -A1 '<key>zz.farewell.said</key>' "$defaults" 2>/dev/null | grep -q '<string>goodbye</string>'
}

# quit_by WAY: ends the player the way named; the exit status (137 when it did not end).
quit_by() {
  local _
  case $1 in
    sigterm)
      kill -TERM "$player_pid"
      wait_for_exit 5
      return
      ;;
    close)
      wmctrl -i -c "$window"
      wait_for_exit 5
      return
      ;;
  esac
  local keys
  case $1 in
    request) keys=t ;;
    ctrl+q) keys=ctrl+q ;;
    esc) keys=Escape ;;
  esac
  # A key can be lost while the window manager hands the focus over: ask again until it ends.
  for _ in 1 2 3; do
    xdotool windowactivate --sync "$window" >/dev/null 2>&1
    xdotool key --clearmodifiers "$keys" 2>/dev/null
    for _ in $(seq 30); do
      kill -0 "$player_pid" 2>/dev/null || break 2
      sleep 0.1
    done
  done
  wait_for_exit 1
}

declare -A lost=() unclean=()
for way in request sigterm ctrl+q esc close; do
  lost[$way]=0
  unclean[$way]=0
  for round in $(seq "$rounds"); do
    rm -f "$defaults"
    if ! start_player "$farewell" || ! wait_until 5 title_is farewell; then
      fail "the player starts and plays ($way, round $round)"
      stop_player
      continue
    fi
    quit_by "$way"
    status=$?
    [[ $status -eq 0 ]] || { unclean[$way]=$((${unclean[$way]} + 1)); echo "      $way, round $round: status $status"; }
    said_goodbye || { lost[$way]=$((${lost[$way]} + 1)); echo "      $way, round $round: no preference in $defaults"; }
  done
  what="quitting by $way: the last frame's preference is stored"
  if [[ ${lost[$way]} -eq 0 ]]; then pass "$what ($rounds of $rounds)"
  else fail "$what (lost in ${lost[$way]} of $rounds)"; fi
  what="quitting by $way ends the player with status 0"
  if [[ ${unclean[$way]} -eq 0 ]]; then pass "$what ($rounds of $rounds)"
  else fail "$what (not in ${unclean[$way]} of $rounds)"; fi
done

finish
