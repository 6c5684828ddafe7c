#!/usr/bin/env bash
# Sets up the machine, builds the launcher alone (not the tests) and starts it, under a virtual
# display when none is set.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/setup.sh"
"$root/tools/build.sh" build -DCMAKE_BUILD_TYPE=RelWithDebInfo -- zerkavo-plugin-launcher
launcher="$root/build/bin/zerkavo-plugin-launcher"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  # The display is only known inside: xvfb-run picks a free one and its own authority file.
  exec xvfb-run -a -s "-screen 0 1600x1000x24" sh -c '
    echo "The window is on the virtual display $DISPLAY. To see it: DISPLAY=$DISPLAY XAUTHORITY=$XAUTHORITY import -window root /tmp/zerkavo-window.png. To stop it: Ctrl+C here, or kill $$."
    exec "$0"' "$launcher"
fi
exec "$launcher"
