#!/usr/bin/env bash
# Runs PROGRAM where the web font's host accepts every connection and never answers (a firewall or
# portal that holds them), in a network of its own (tests/e2e-tools/font-host-network.sh; root).
# Appends to HELD_LOG one line per connection the host held.
#   bench/stalled_font_host.sh HELD_LOG PROGRAM [ARGS...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ "${ZERKAVO_FONT_HOST_NETWORK:-}" != inside ]; then
  exec "$root/tests/e2e-tools/font-host-network.sh" "$0" "$@"
fi
held_log=$1
shift
ready=$(mktemp)
python3 - "$held_log" "$ready" <<'PY' &
import socket, sys
host = socket.socket()
host.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
host.bind(("127.0.0.9", 443))
host.listen(64)
open(sys.argv[2], "w").write("listening\n")
held = []
while True:
    connection, _ = host.accept()
    held.append(connection)
    with open(sys.argv[1], "a") as log:
        log.write("held\n")
PY
host_pid=$!
for _ in $(seq 100); do [ -s "$ready" ] && break; sleep 0.05; done
rm -f "$ready"
status=0
"$@" || status=$?
kill "$host_pid"
wait "$host_pid" 2> /dev/null || true
exit "$status"
