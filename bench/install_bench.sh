#!/usr/bin/env bash
# One whole install (download, SHA-256 check, unpacking, progress events to a file) of a 200 MB
# package served by nginx on 127.0.0.1, against the same work done by standard tools in sequence:
#   curl -s -o FILE URL && sha256sum FILE && unzip -q -o FILE -d DIR
# Runs alternate; prints each run, the medians, their ratio (target: at most 0.75) and the install's
# peak resident memory (target: under 32 MB).
#   bench/install_bench.sh [BUILD_DIR] [ROUNDS]     (BUILD_DIR defaults to build, ROUNDS to 5)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
rounds=${2:-5}
invoke="$root/$build/bin/zerkavo-invoke"
[ -x "$invoke" ] || { echo "no $invoke: build it first (tools/build.sh $build)" >&2; exit 1; }

work=$(mktemp -d /tmp/zerkavo-bench-XXXXXX)
chmod 755 "$work"
nginx_pid=""
cleanup() {
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# The package: an extension manifest, incompressible files (images, media; stored) and text
# (scripts, markup; deflated), about 200 MB in all.
mkdir -p "$work/www" "$work/src/CSXS" "$work/src/media" "$work/src/js"
cat > "$work/src/CSXS/manifest.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<ExtensionManifest Version="7.0" ExtensionBundleId="com.bench.panel" ExtensionBundleVersion="2.4.1">
</ExtensionManifest>
XML
python3 - "$work/src" <<'PY'
import base64, os, sys
src = sys.argv[1]
for i in range(62):
    with open(f"{src}/media/clip{i:02}.bin", "wb") as f:
        f.write(os.urandom(2 * 1024 * 1024))
for i in range(50):
    with open(f"{src}/js/module{i:02}.js", "wb") as f:
        f.write(base64.encodebytes(os.urandom(1536 * 1024)))
PY
(cd "$work/src" && zip -q -r "$work/www/bench.zxp" .)
digest=$(sha256sum "$work/www/bench.zxp" | cut -d' ' -f1)
size=$(stat -c %s "$work/www/bench.zxp")

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir -p "$work/nginx/logs"
cat > "$work/nginx/nginx.conf" <<CONF
worker_processes 1;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
events { worker_connections 64; }
http {
  access_log off;
  sendfile on;
  server { listen 127.0.0.1:$port; root $work/www; }
}
CONF
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" &
nginx_pid=$!
url="http://127.0.0.1:$port/bench.zxp"
for _ in $(seq 50); do curl -s -o /dev/null "$url" && break; sleep 0.1; done

home="$work/home"
extension="$home/Library/Application Support/Adobe/CEP/extensions/com.bench.panel"
args="{\"bundleId\":\"com.bench.panel\",\"zxpUrl\":\"$url\",\"expectedSha256\":\"$digest\"}"
timed() {  # timed OUT_FILE COMMAND... : wall seconds and peak resident kB into OUT_FILE
  local out=$1
  shift
  /usr/bin/time -f "%e %M" -o "$out" "$@"
}

echo "package: $size bytes, $rounds rounds, $(nproc) cores"
printf '%-6s %10s %10s %8s %12s\n' round install tools ratio install_kB
for round in $(seq "$rounds"); do
  rm -rf "$extension" "$work/unzipped"
  sync
  timed "$work/install.time" env HOME="$home" "$invoke" install_plugin "$args" > "$work/events.txt"
  tail -n 1 "$work/events.txt" | grep -q '"ok"' || { echo "install failed: $(tail -n 1 "$work/events.txt")" >&2; exit 1; }
  sync
  timed "$work/tools.time" bash -c 'curl -s -o "$1" "$2" && sha256sum "$1" > /dev/null && unzip -q -o "$1" -d "$3"' \
    _ "$work/tools.zxp" "$url" "$work/unzipped"
  read -r install_s install_kb < "$work/install.time"
  read -r tools_s _ < "$work/tools.time"
  echo "$round $install_s $tools_s $install_kb" >> "$work/runs.txt"
  printf '%-6s %9ss %9ss %8.2f %12s\n' "$round" "$install_s" "$tools_s" \
    "$(python3 -c "print($install_s / $tools_s)")" "$install_kb"
done
echo "events in the last install: $(wc -l < "$work/events.txt")"
python3 - "$work/runs.txt" <<'PY'
import statistics, sys
runs = [list(map(float, line.split()[1:])) for line in open(sys.argv[1])]
install = statistics.median(r[0] for r in runs)
tools = statistics.median(r[1] for r in runs)
ratio = statistics.median(r[0] / r[1] for r in runs)
peak = max(r[2] for r in runs) / 1024
print(f"median install {install:.2f} s, median tools {tools:.2f} s, median ratio {ratio:.2f} (target <= 0.75)")
print(f"install peak resident memory {peak:.1f} MB (target < 32 MB)")
PY
