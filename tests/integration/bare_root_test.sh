#!/usr/bin/env bash
# A bundle plays on a desktop that has none of the build's libraries: a Debian 12 root made of
# minbase and the desktop baseline's packages only (tests/tools/bare-root), entered with chroot
# in a mount namespace of its own that sees /proc, /dev and the X socket of this test's display,
# and no fonts at all. The bundle carries a plug-in whose library needs Lua's shared library,
# which only the bundle's lib/ has. It must present frames, draw its text, end with status 0 on
# SIGTERM and write nothing on stderr.
# Usage: bare_root_test.sh BUILD_DIR   (needs root; exits 77, "skipped", without)
set -uo pipefail

source_dir=$(cd "$(dirname "$0")/../.." && pwd)
build_dir=$(cd "${1:?usage: bare_root_test.sh BUILD_DIR}" && pwd)
if [[ $(id -u) -ne 0 ]]; then
  echo "skip  entering a root file system needs root"
  exit 77
fi
if [[ -z ${ZZ_DISPLAY_TEST_WRAPPED:-} ]]; then
  ZZ_DISPLAY_TEST_WRAPPED=1 exec "$source_dir/scripts/with-display" bash "$0" "$build_dir"
fi
source "$source_dir/tests/integration/player_session.sh"

if ! root=$("$source_dir/tests/tools/bare-root"); then
  echo "FAIL  the bare root file system could not be made"
  exit 1
fi
# The test means something only if the root lacks what the bundle carries.
missing_here=1
for library in libplist-2.0.so.3 libtiff.so.6 libepoxy.so.0 libstb.so.0 liblua5.4.so.0 \
  libSDL2-2.0.so.0; do
  [[ -e $root/usr/lib/x86_64-linux-gnu/$library ]] && missing_here=0
done
if [[ $missing_here -eq 1 ]]; then pass "the root has none of the libraries the bundle carries"
else fail "the root has none of the libraries the bundle carries"; fi

if ! executable=$(text_bundle Bare); then
  echo "FAIL  zidazuvad-pack build"
  exit 1
fi
bundle=$(dirname "$executable")

# Runs the bundle inside the root; the mounts vanish with the namespace, so the cached root
# stays as it was made. exec all the way down: the player keeps this script's process id.
mkdir -p "$work/out"
cat >"$work/Bare-in-root" <<EOS
#!/usr/bin/env bash
exec unshare --mount --propagation private bash -c '
  set -e
  root=\$1
  mount -t proc proc "\$root/proc"
  mount --rbind /dev "\$root/dev"
  mount -t tmpfs tmpfs "\$root/tmp"
  mkdir -p "\$root/tmp/.X11-unix" "\$root/tmp/Bare" "\$root/tmp/out"
  mount --bind /tmp/.X11-unix "\$root/tmp/.X11-unix"
  mount --bind "$bundle" "\$root/tmp/Bare"
  mount --bind "$work/out" "\$root/tmp/out"
  mount -t tmpfs tmpfs "\$root/usr/share/fonts"
  exec chroot "\$root" /usr/bin/env -i DISPLAY="$DISPLAY" HOME=/tmp XDG_CONFIG_HOME=/tmp/config \
    ZIDAZUVAD_FRAME_LOG=/tmp/out/frames.log /tmp/Bare/Bare
' bare-root "$root"
EOS
chmod +x "$work/Bare-in-root"

plays_text_bundle "$work/Bare-in-root" "$work/out/frames.log" "from the bare root"
finish
