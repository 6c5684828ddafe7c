#!/bin/sh
# Runs COMMAND in a network of its own that the web view takes for an online one, and in which
# the only named host is the web font's: cdn.jsdelivr.net at 127.0.0.9, where the caller answers,
# stalls or refuses it. Every other name fails at once, as on a machine without a network.
#   font-host-network.sh COMMAND [ARGUMENT...]
# Needs root (a network and a mount namespace). Addresses, routes and bound files are the
# namespace's alone: they end with COMMAND and its children.
set -eu
if [ "${ZERKAVO_FONT_HOST_NETWORK:-}" != inside ]; then
  export ZERKAVO_FONT_HOST_NETWORK=inside
  exec unshare --net --mount --propagation private "$0" "$@"
fi

ip link set lo up
# With 127.0.0.1 alone and no route out, the web view counts itself offline and fails every load at
# once, so no host could ever hold a connection.
ip addr add 127.0.0.9/8 dev lo
ip route add default dev lo

files=$(mktemp -d)
printf '127.0.0.1 localhost\n127.0.0.9 cdn.jsdelivr.net\n' > "$files/hosts"
printf 'nameserver 127.0.0.1\n' > "$files/resolv.conf"
mount --bind "$files/hosts" /etc/hosts
mount --bind "$files/resolv.conf" /etc/resolv.conf
# The bound files stay reachable through their mounts.
rm -rf "$files"
exec "$@"
