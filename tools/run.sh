#!/usr/bin/env bash
# Sets up the machine, builds the launcher and starts it (under a virtual display when none is set).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/setup.sh"
"$root/tools/build.sh" build -DCMAKE_BUILD_TYPE=RelWithDebInfo
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1600x1000x24" "$root/build/bin/zerkavo-plugin-launcher"
fi
exec "$root/build/bin/zerkavo-plugin-launcher"
