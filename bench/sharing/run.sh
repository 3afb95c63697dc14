#!/usr/bin/env bash
# Frame-sharing benchmark: publish-to-newFrameImage latency and frame rates at 1280x720 and
# 1920x1080, beside memcpy and a bare texture upload of the same bytes. Needs a built tree
# (build/ by default, or the folder given as the first argument); runs under Xvfb when there is
# no display.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$top/build}
bin="$build/bin/framewell-bench-sharing"
export MESA_SHADER_CACHE_DIR="$build/mesa-shader-cache"
mkdir -p "$MESA_SHADER_CACHE_DIR"
if [[ -z "${DISPLAY:-}" ]]; then
  exec xvfb-run -a -s "-screen 0 1920x1200x24 -nolisten tcp" "$bin"
fi
exec "$bin"
