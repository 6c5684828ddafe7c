#!/usr/bin/env bash
# Installs the Debian packages the launcher needs. The page's npm packages are installed by the
# build, once, and again only when web/package.json or web/package-lock.json change.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

mapfile -t pkgs < <(grep -v -E '^\s*(#|$)' "$root/tools/debian-packages.txt")
missing=()
for p in "${pkgs[@]}"; do
  # node and npm may come from elsewhere on the machine; only ask apt when they are absent
  if [ "$p" = nodejs ] && command -v node >/dev/null; then continue; fi
  if [ "$p" = npm ] && command -v npm >/dev/null; then continue; fi
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update
  "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi
