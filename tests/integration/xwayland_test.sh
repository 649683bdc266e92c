#!/usr/bin/env bash
# A bundle on a Wayland desktop: weston (headless, no screen needed) with its X server, Xwayland,
# the way most desktops now run X11 programs. The bundle must present frames, draw its text, end
# with status 0 on SIGTERM and write nothing on stderr.
# Usage: xwayland_test.sh BUILD_DIR
set -uo pipefail

source_dir=$(cd "$(dirname "$0")/../.." && pwd)
build_dir=$(cd "${1:?usage: xwayland_test.sh BUILD_DIR}" && pwd)
for tool in weston Xwayland xdotool; do
  if ! command -v "$tool" >/dev/null; then
    echo "FAIL  $tool is missing (scripts/bootstrap installs it)"
    exit 1
  fi
done
source "$source_dir/tests/integration/player_session.sh"

# weston starts Xwayland when the first X client connects, on the display it names at start.
runtime=$work/runtime
mkdir -m 700 "$runtime"
XDG_RUNTIME_DIR=$runtime weston --backend=headless-backend.so --xwayland --idle-time=0 \
  --socket="zz-wayland-$$" --log="$runtime/weston.log" >/dev/null 2>&1 &
weston_pid=$!
trap 'kill "$weston_pid" 2>/dev/null; wait "$weston_pid" 2>/dev/null; cleanup' EXIT
display=
for _ in $(seq 100); do
  display=$(sed -n 's/.*xserver listening on display \(:[0-9]*\).*/\1/p' "$runtime/weston.log" \
    2>/dev/null | head -n 1)
  [[ -n $display ]] && break
  kill -0 "$weston_pid" 2>/dev/null || break
  sleep 0.1
done
if [[ -z $display ]]; then
  echo "FAIL  weston offers an X display"
  sed 's/^/      weston: /' "$runtime/weston.log" 2>/dev/null | tail -n 20
  exit 1
fi
export DISPLAY=$display XDG_RUNTIME_DIR=$runtime
unset WAYLAND_DISPLAY

if ! executable=$(text_bundle Wayland); then
  echo "FAIL  zidazuvad-pack build"
  exit 1
fi
export ZIDAZUVAD_FRAME_LOG=$work/frames.log
plays_text_bundle "$executable" "$ZIDAZUVAD_FRAME_LOG" "under Xwayland ($display)"
finish
