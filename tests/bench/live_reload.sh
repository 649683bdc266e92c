#!/usr/bin/env bash
# Live reload latency: a save of a composition that `zidazuvad-pack play` plays → the frame that
# shows the new version (goal: 200 ms at most, every save). Each save renames a new version over
# the file, as editors do; each version's shader differs, so every reload compiles a shader.
# The frame is the event pulse that follows the swap (the frame log's wall clock when its flush
# returned); the refresh period measured in the same run is printed beside the figures.
#
# Usage: live_reload.sh [BUILD_DIR] [SAVES]   (build by default, 20 saves)
# With ZZ_BENCH_KEEP=DIR the frame log and the save times are copied there.
# Needs zidazuvad and zidazuvad-pack built; runs itself under scripts/with-display when there is
# no display.
set -uo pipefail

source_dir=$(cd "$(dirname "$0")/../.." && pwd)
build_dir=$(cd "${1:-$source_dir/build}" && pwd)
saves=${2:-20}

if [[ -z ${DISPLAY:-} && -z ${ZZ_BENCH_WRAPPED:-} ]]; then
  ZZ_BENCH_WRAPPED=1 exec "$source_dir/scripts/with-display" bash "$0" "$build_dir" "$saves"
fi
source "$source_dir/tests/bench/player_bench.sh"

source_file=$work/live.plist
# version N: the composition with a shader of its own (a ring whose colour depends on N).
version() {
  cat <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0">
<dict>
  <key>patches</key>
  <array>
    <dict><key>id</key><string>background</string><key>class</key><string>Clear</string></dict>
    <dict><key>id</key><string>ring</string><key>class</key><string>Shader</string>
      <key>settings</key><dict><key>source</key><string>void main() {
  vec2 p = (gl_FragCoord.xy - resolution * 0.5) / resolution.y;
  float ring = smoothstep(0.02, 0.0, abs(length(p) - 0.3 - 0.05 * sin(time * 3.0)));
  fragColor = vec4(ring * vec3(0.$1, 0.5, 1.0 - 0.$1), 1.0);
}</string></dict></dict>
  </array>
</dict>
</plist>
EOF
}

log=$work/frames.log
version 0 >"$source_file"
ZIDAZUVAD_FRAME_LOG=$log "$build_dir/bin/zidazuvad-pack" play "$source_file" >/dev/null \
  2>>"$work/player.stderr" &
player_pid=$!
wait_for_frames "$log" 20 || fail_with_stderr "live_reload: the player presented no frame"
nap 1

pulses() { grep -c ' pulse$' "$log"; }
: >"$work/saves"
for ((i = 1; i <= saves; i++)); do
  version $((i % 10)) >"$work/next.plist"
  before=$(pulses)
  now_ns saved
  mv "$work/next.plist" "$source_file"
  shown=
  for ((k = 0; k < 400; k++)); do
    (($(pulses) > before)) && shown=1 && break
    nap 0.005
  done
  [[ -n $shown ]] || fail_with_stderr "live_reload: save $i showed no new frame within 2 s"
  frame=$(awk '$5 == "pulse" {w = $3} END {print w}' "$log")
  echo "$saved $frame" >>"$work/saves"
  nap 0.3
done
stop_player
[[ -n ${ZZ_BENCH_KEEP:-} ]] && cp "$log" "$work/saves" "$ZZ_BENCH_KEEP/"
grep -q "not reloaded" "$work/player.stderr" && fail_with_stderr "live_reload: a version failed"

awk '{print ($2 - $1) / 1e6}' "$work/saves" >"$work/latency"
period=$(awk '$5 == "link" {if (n++) print $1 - previous; previous = $1}' "$log" | median)
median_ms=$(median <"$work/latency")
worst_ms=$(sort -g "$work/latency" | tail -n 1)
echo "save (rename over the file) -> frame showing the new version, $saves saves, under Xvfb"
awk -v p="$period" 'BEGIN {printf "  refresh period: %.3f ms\n", p / 1e6}'
echo "  median: $median_ms ms; worst: $worst_ms ms"
awk -v w="$worst_ms" 'BEGIN {printf "  goal: every save within 200 ms: %s\n", (w <= 200) ? "ok" : "MISSED"}'
