#!/usr/bin/env bash
# Publishing benchmarks at 1920x1080, 60 frames/s: framewellsink's CPU per frame beside
# fakesink and a memcpy (framewell-bench-publishing), and whether framewell-publish --input keeps
# up with ffmpeg writing YUV4MPEG2: frames per second through the pipe beside ffmpeg alone into
# /dev/null, in the same run. Needs a built tree (build/ by default, or the folder given first).
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$top/build}
frames=${FRAMES:-600}
runtime=$(mktemp -d)
trap 'rm -rf "$runtime"' EXIT
export XDG_RUNTIME_DIR=$runtime GST_PLUGIN_PATH="$build/lib/gstreamer-1.0" GST_REGISTRY="$runtime/registry.bin"

"$build/bin/framewell-bench-publishing" "$frames"

source=(ffmpeg -loglevel error -f lavfi -i "testsrc2=size=1920x1080:rate=60" -frames:v "$frames" -pix_fmt yuv420p
        -f yuv4mpegpipe)
seconds() { local start=$(date +%s.%N); "$@" > /dev/null; echo "$(date +%s.%N) - $start" | bc; }
alone=$(seconds "${source[@]}" -y /dev/null)
piped=$(seconds bash -c '"$@" - | "'"$build"'/bin/framewell-publish" --input - --name Bench' _ "${source[@]}")
echo "framewell-publish --input from ffmpeg, $frames frames of 1920x1080 4:2:0:"
echo "  ffmpeg alone into /dev/null     $(echo "$frames / $alone" | bc) frames/s"
echo "  ffmpeg | framewell-publish      $(echo "$frames / $piped" | bc) frames/s (60 needed to keep up)"
