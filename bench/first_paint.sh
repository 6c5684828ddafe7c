#!/usr/bin/env bash
# Time from start to the first painted frame: the launcher against a bare GTK 3 + WebKitGTK window
# of the same size (bench/bare_window.c) that loads a one-line page in the launcher's sidebar
# colour, run alternately on one Xvfb. A run ends at the first frame in which that colour (#edeef3,
# the light scheme's sidebar and status bar) covers the window's left edge from top to bottom and
# its bottom-right corner, as read back from the screen (bench/paint_probe.c).
# Three kinds of start, each with its own rounds: "first" gives every start fresh home and data
# folders, as after installing (no web storage, no GL shader cache); "later" keeps each side's
# folders across the rounds, as a user's later starts do, after one uncounted start; "stalled" is
# a first start on a network where the web font's host holds every connection without answering
# (bench/stalled_font_host.sh, both sides alike; needs root, and is left out without it). Prints
# each round, the medians and their ratio (target: at most 1.2) per kind, and the load average.
#   bench/first_paint.sh [BUILD_DIR] [ROUNDS]     (BUILD_DIR defaults to build-bench, ROUNDS to 7)
# Configures and builds BUILD_DIR with the benchmarks first.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build-bench}
rounds=${2:-7}
[ "$rounds" -ge 5 ] || { echo "at least 5 rounds, for a median worth the name" >&2; exit 1; }
command -v Xvfb > /dev/null || { echo "no Xvfb: install the xvfb package (tools/setup.sh)" >&2; exit 1; }

# The build's own output goes to a log: only its failure is worth showing.
work=$(mktemp -d /tmp/zerkavo-first-paint-XXXXXX)
if ! "$root/tools/build.sh" "$build" -DCMAKE_BUILD_TYPE=Release -DZERKAVO_BENCH=ON -DZERKAVO_TESTS=OFF \
    > "$work/build.log" 2>&1; then
  tail -n 30 "$work/build.log" >&2
  rm -rf "$work"
  exit 1
fi
bin="$root/$build/bin"
launcher="$bin/zerkavo-plugin-launcher"
bare="$bin/zerkavo_bare_window"
probe="$bin/zerkavo_paint_probe"

xvfb_pid=""
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# No window manager: the window opens undecorated at the screen's origin.
exec 3> "$work/display"
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp -noreset 2> "$work/xvfb.log" &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
[ -s "$work/display" ] || { echo "Xvfb did not start: $(cat "$work/xvfb.log")" >&2; exit 1; }
display=":$(head -n 1 "$work/display")"

points=(4,4 4,400 4,796 1196,796)
timed_start() {  # timed_start KIND SIDE PROGRAM...: prints the seconds to the first paint
  local kind=$1 side=$2 home="$work/$1-$2" painted
  shift 2
  local network=()
  if [ "$kind" != later ]; then rm -rf "$home"; fi
  if [ "$kind" = stalled ]; then network=("$root/bench/stalled_font_host.sh" "$work/$side.held"); fi
  mkdir -p "$home"
  if ! "${network[@]}" env -u WAYLAND_DISPLAY -u XDG_RUNTIME_DIR DISPLAY="$display" GDK_BACKEND=x11 HOME="$home" \
      XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" XDG_CONFIG_HOME="$home/config" \
      "$probe" 30 edeef3 "${points[@]}" -- "$@" > "$work/$side.time" 2>> "$work/$side.log"; then
    echo "$side: no first paint; its output:" >&2
    tail -n 20 "$work/$side.log" >&2
    return 1
  fi
  read -r _ _ _ painted < "$work/$side.time"
  echo "$painted"
}

measure() {  # measure KIND
  local kind=$1 launcher_s bare_s
  if [ "$kind" = later ]; then
    timed_start later launcher "$launcher" > /dev/null
    timed_start later bare "$bare" > /dev/null
  fi
  echo "$kind starts:"
  printf '%-6s %10s %10s %8s\n' round launcher bare ratio
  for round in $(seq "$rounds"); do
    # Alternate which side goes first, so a change in the machine's load hits both alike.
    if [ $((round % 2)) -eq 1 ]; then
      launcher_s=$(timed_start "$kind" launcher "$launcher")
      bare_s=$(timed_start "$kind" bare "$bare")
    else
      bare_s=$(timed_start "$kind" bare "$bare")
      launcher_s=$(timed_start "$kind" launcher "$launcher")
    fi
    echo "$launcher_s $bare_s" >> "$work/$kind.runs"
    printf '%-6s %9ss %9ss %8.2f\n' "$round" "$launcher_s" "$bare_s" "$(python3 -c "print($launcher_s / $bare_s)")"
  done
  python3 - "$work/$kind.runs" <<'PY'
import statistics, sys
runs = [list(map(float, line.split())) for line in open(sys.argv[1])]
launcher = statistics.median(r[0] for r in runs)
bare = statistics.median(r[1] for r in runs)
print(f"median launcher {launcher:.3f} s, median bare window {bare:.3f} s, "
      f"ratio of medians {launcher / bare:.2f} (target <= 1.20)")
PY
}

echo "load before: $(uptime)"
measure first
measure later
if [ "$(id -u)" -eq 0 ]; then
  measure stalled
  # The launcher's page asks for the font at every start; the bare window never does.
  held() { if [ -f "$work/$1.held" ]; then wc -l < "$work/$1.held"; else echo 0; fi; }
  echo "connections the stalled font host held: launcher $(held launcher), bare window $(held bare)"
else
  echo "stalled starts: left out, a network of their own needs root"
fi
echo "load after: $(uptime)"
