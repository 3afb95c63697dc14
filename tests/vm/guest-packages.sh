# Runs inside the test virtual machine (tests/vm/run-vm): installs the Debian packages of
# scripts/package into the guest's writable layer with dpkg, tries what they hold as a user
# would (the programs, the manual pages, the GStreamer element, the publisher library with its
# example, and the camera started as its systemd user unit starts it, writing a real
# v4l2loopback device that ffmpeg reads), then purges them and checks that nothing is left.
# $FW_VM_WORK/args holds the folder of the .deb files. Leaves 0, 1 or 77 (cannot run here) in
# /mnt/status.
work=/mnt
debs=$(sed -n 1p "$work/args")
finish() {
  echo "$1" >"$work/status"
  exit 0
}
# The guest's /tmp is the machine's own under the writable layer: keep to a folder of ours.
tmp=$(mktemp -d /tmp/fw-packages.XXXXXX)
fail() {
  echo "FAIL: $*"
  for log in "$tmp"/*.log; do [ -s "$log" ] && { echo "--- $log"; tail -n 30 "$log"; }; done
  finish 1
}
pids=
stop_all() {
  for p in $pids; do kill "$p" 2>/dev/null; done
  for p in $pids; do wait "$p" 2>/dev/null; done
  pids=
}

export HOME=/root XDG_RUNTIME_DIR=/run/user/0 GST_REGISTRY=/root/gst-registry.bin DEBIAN_FRONTEND=noninteractive
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 0700 "$XDG_RUNTIME_DIR"
if ! modprobe v4l2loopback devices=1 video_nr=10 exclusive_caps=1 card_label=Framewell; then
  echo "SKIPPED: v4l2loopback cannot be loaded in the guest"
  finish 77
fi
packages="framewell gstreamer1.0-framewell libframewell-publisher1 libframewell-publisher-dev"
files=
for p in $packages; do
  if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q installed; then
    echo "SKIPPED: $p is installed on this machine already; the guest would not see a fresh install"
    finish 77
  fi
  f=$(ls "$debs/${p}_"*.deb 2>/dev/null | head -n 1)
  [ -n "$f" ] || fail "no ${p}_*.deb in $debs"
  files="$files $f"
done
version=$(dpkg-deb -f "$debs"/framewell_*.deb Version)
echo "guest: installing$files"
start=$(date +%s)
dpkg -i $files >"$tmp/dpkg-install.log" 2>&1 || fail "dpkg -i failed"
echo "guest: installed in $(($(date +%s) - start)) s"
installed=$(dpkg -L $packages | sort -u)

# The programs and the documentation, where a user looks for them.
[ "$(framewell --version)" = "framewell $version" ] || fail "framewell --version says '$(framewell --version)'"
[ "$(command -v framewell-camera)" = /usr/bin/framewell-camera ] || fail "framewell-camera is not in /usr/bin"
page=$(man -w framewell-camera) || fail "man -w framewell-camera finds no page"
[ "$page" = /usr/share/man/man1/framewell-camera.1.gz ] || fail "man -w framewell-camera gives $page"
man framewell-camera 2>/dev/null | grep -q -- "--output" || fail "man framewell-camera does not show the options"
gst-inspect-1.0 framewellsink >"$tmp/gst-inspect.log" 2>&1 || fail "gst-inspect-1.0 finds no framewellsink"
# The device set-up's polkit action names the helper program the package installed.
policy=/usr/share/polkit-1/actions/org.framewell.camera-setup.policy
helper=$(sed -n 's|.*"org.freedesktop.policykit.exec.path">\([^<]*\)<.*|\1|p' "$policy" 2>/dev/null)
[ -n "$helper" ] && [ -x "$helper" ] || fail "the polkit action $policy names no installed program ('$helper')"

# The publisher library's example, built as docs/publishing.md says.
example=/usr/share/doc/libframewell-publisher-dev/examples/publish-gradient.c
[ -f "$example" ] || fail "the example is not in $example"
cc "$example" $(pkg-config --cflags --libs framewell-publisher) -o "$tmp/publish-gradient" >"$tmp/cc.log" 2>&1 ||
  fail "the example does not build with pkg-config framewell-publisher"

# The camera, started with the command of its installed unit, then Framewell on a private X
# server, then the example's source; a reader of the device must see the example's gradient.
unit=/usr/lib/systemd/user/framewell-camera.service
camera=$(sed -n 's/^ExecStart=//p' "$unit")
[ "$camera" = /usr/bin/framewell-camera ] || fail "the unit starts '$camera'"
$camera >"$tmp/camera.log" 2>&1 &
pids="$pids $!"
# The machine's own X servers' lock files show through the layer: let the server pick a free
# display and say which.
Xvfb -displayfd 5 -screen 0 1280x800x24 -nolisten tcp 5>"$tmp/display" >"$tmp/xvfb.log" 2>&1 &
pids="$pids $!"
for i in $(seq 150); do [ -s "$tmp/display" ] && break; sleep 0.2; done
[ -s "$tmp/display" ] || fail "Xvfb did not start"
# The code llvmpipe generates for the CPU the emulator announces faults (SIGSEGV in it, on
# the drawing threads or, with LP_NUM_THREADS=0, on the main thread; the same packages draw on
# the machine itself): have it generate code for SSE4.1 only.
DISPLAY=:$(cat "$tmp/display") GALLIUM_OVERRIDE_CPU_CAPS=sse4.1 framewell >"$tmp/framewell.log" 2>&1 &
framewell=$!
pids="$pids $framewell"
"$tmp/publish-gradient" "Packaged gradient" >"$tmp/example.log" 2>&1 &
pids="$pids $!"

# The example's 320 x 180 picture has red = x, green = y (each modulo 256) and one blue for the
# whole frame; the camera scales it to its 1280 x 720, and the reader to 64 x 36. The camera's
# "no source" picture is grey throughout.
seen=
for i in $(seq 60); do
  if ! kill -0 "$framewell" 2>/dev/null; then
    wait "$framewell"
    fail "framewell ended with status $? before the camera showed the source"
  fi
  if ffmpeg -loglevel error -y -f v4l2 -i /dev/video10 -frames:v 1 -vf scale=64:36 -pix_fmt rgb24 -f rawvideo \
    "$tmp/frame.rgb" 2>"$tmp/ffmpeg.log" &&
    python3 - "$tmp/frame.rgb" >>"$tmp/picture.log" <<'PY'; then
import sys
p = open(sys.argv[1], "rb").read()
w, h = 64, 36
def px(x, y):
    i = (y * w + x) * 3
    return p[i], p[i + 1], p[i + 2]
left, middle, top, bottom = px(4, h // 2), px(w // 2, h // 2), px(w // 2, 3), px(w // 2, h - 4)
print("camera picture: left", left, "middle", middle, "top", top, "bottom", bottom)
gradient = middle[0] - left[0] > 100 and bottom[1] - top[1] > 120 and abs(middle[2] - left[2]) < 24
sys.exit(0 if len(p) == w * h * 3 and gradient else 1)
PY
    seen=yes
    tail -n 1 "$tmp/picture.log"
    break
  fi
  sleep 1
done
stop_all
[ -n "$seen" ] || fail "the reader of /dev/video10 never saw the example's gradient"
grep -q "publishing \"Packaged gradient\"" "$tmp/example.log" || fail "the example did not publish"

# Purging leaves none of the packages' files and no record of them.
dpkg --purge $packages >"$tmp/dpkg-purge.log" 2>&1 || fail "dpkg --purge failed"
left=
for f in $installed; do
  [ -d "$f" ] && continue
  [ -e "$f" ] || [ -L "$f" ] && left="$left $f"
done
[ -z "$left" ] || fail "left after purging:$left"
for p in $packages; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null)
  case "$status" in "" | *not-installed) ;; *) fail "$p is still known to dpkg: $status" ;; esac
done
[ ! -e /usr/lib/x86_64-linux-gnu/framewell ] && [ ! -e /usr/share/framewell ] || fail "the application's folders are left"
stray=$(grep -rls framewell /etc 2>/dev/null)
[ -z "$stray" ] || fail "files in /etc name framewell after purging: $stray"
echo "guest: packages tried and purged in $(($(date +%s) - start)) s"
finish 0
