#!/usr/bin/env bash
# The sources beside frame sharing at 1920x1080, 30 frames/s, in one run. First
# framewell-bench-sources: publish-to-camera latency and Framewell's CPU for a frame-sharing
# source (the reference) and a PipeWire stream. Then Framewell's CPU and the frames a camera
# client (framewell-probe) receives for a frame-sharing source (framewell-publish, the
# reference), PipeWire streams from GStreamer's pipewiresink, and a video file (H.264, decoded by
# GStreamer inside Framewell), which has no publisher to time. Every kind runs on the same
# private services and display. Needs a built tree (build/ by default, or the
# folder given first), pipewire, wireplumber, dbus, gst-launch-1.0, ffmpeg and Xvfb.
#   bench/sources/run.sh [BUILD] (SECONDS=10 by default)
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$top/build}
seconds=${SECONDS_PER_KIND:-10}
frames=$((seconds * 30))
root=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$root"
}
trap cleanup EXIT
mkdir -m 700 "$root/runtime" "$root/config"
export XDG_RUNTIME_DIR=$root/runtime XDG_CONFIG_HOME=$root/config FRAMEWELL_CONFIG_DIR=$root/config HOME=$root
export MESA_SHADER_CACHE_DIR=$root/mesa-cache
printf '[General]\nStartCameraKey=false\nFramewellFirstRun=false\nFramewellFirstRunVers=%s\n' \
  "$("$build/bin/framewell" --version | awk '{print $2}')" > "$root/config/Framewell.conf"

start() { "$@" > "$root/$(basename "$1").$RANDOM.log" 2>&1 & pids+=($!); }
# Own X server and session bus for the whole run.
if [[ -z "${FRAMEWELL_BENCH_INNER:-}" ]]; then
  exec env FRAMEWELL_BENCH_INNER=1 xvfb-run -a -s "-screen 0 1920x1200x24 -nolisten tcp" \
    dbus-run-session -- "$0" "$@"
fi
start pipewire
for _ in $(seq 100); do [[ -S $XDG_RUNTIME_DIR/pipewire-0 ]] && break; sleep 0.1; done
start wireplumber
for _ in $(seq 100); do pw-cli ls Client 2>/dev/null | grep -q 'WirePlumber \[export\]' && break; sleep 0.1; done

ticks=$(getconf CLK_TCK)
cpuTicks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

# Runs framewell (with the arguments given) until a probe has received $frames frames after a
# two-second warm-up; prints Framewell's CPU and what the probe got.
measure() {
  local name=$1; shift
  "$build/bin/framewell" "$@" > "$root/framewell.log" 2>&1 &
  local app=$!
  # Warm-up: the source chosen, its first frames through.
  "$build/bin/framewell-probe" --count 30 > /dev/null 2>&1
  local before=$(cpuTicks "$app") t0=$(date +%s.%N)
  "$build/bin/framewell-probe" --count "$frames" > "$root/probe.log" 2>&1
  local t1=$(date +%s.%N) after=$(cpuTicks "$app")
  kill "$app"; wait "$app" 2>/dev/null || true
  local wall=$(echo "$t1 - $t0" | bc -l)
  local got=$(grep -c '^frame ' "$root/probe.log" || true)
  local size=$(grep -m1 -o '[0-9]* x [0-9]*' "$root/probe.log" || true)
  printf '  %-28s %6.1f %% of a core   %4d frames of %s in %5.2f s (%5.1f frames/s)\n' "$name" \
    "$(echo "100 * ($after - $before) / $ticks / $wall" | bc -l)" "$got" "$size" "$wall" \
    "$(echo "$got / $wall" | bc -l)"
}

"$build/bin/framewell-bench-sources" --size 1920x1080 --rate 30 --seconds "$seconds"
echo
echo "Framewell at 1920x1080, 30 frames/s, $frames frames to a camera client per kind:"

"$build/bin/framewell-publish" --size 1920x1080 --rate 30 --pattern moving --name Bench > "$root/publish.log" 2>&1 &
publisher=$!; pids+=($publisher)
sleep 1
measure "frame sharing (reference)"
kill "$publisher"; wait "$publisher" 2>/dev/null || true

gst-launch-1.0 -q videotestsrc is-live=true pattern=ball ! \
  video/x-raw,format=BGRx,width=1920,height=1080,framerate=30/1 ! \
  pipewiresink mode=provide "stream-properties=p,node.description=Bench" > "$root/gst.log" 2>&1 &
producer=$!; pids+=($producer)
sleep 1
measure "PipeWire stream (BGRx)"
kill "$producer"; wait "$producer" 2>/dev/null || true

gst-launch-1.0 -q videotestsrc is-live=true pattern=ball ! \
  video/x-raw,format=NV12,width=1920,height=1080,framerate=30/1 ! \
  pipewiresink mode=provide "stream-properties=p,node.description=Bench" > "$root/gst.log" 2>&1 &
producer=$!; pids+=($producer)
sleep 1
measure "PipeWire stream (NV12)"
kill "$producer"; wait "$producer" 2>/dev/null || true

ffmpeg -v error -f lavfi -i "testsrc2=size=1920x1080:rate=30" -t "$((seconds + 4))" -c:v libx264 -preset ultrafast \
  -pix_fmt yuv420p "$root/clip.mp4"
measure "video file (H.264)" "$root/clip.mp4"
