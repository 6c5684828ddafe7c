#!/usr/bin/env bash
# Installs the Debian packages the launcher needs. The page's npm packages are installed by the
# build, once, and again only when web/package.json or web/package-lock.json change.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

mapfile -t listed < <(grep -v -E '^\s*(#|$)' "$root/tools/debian-packages.txt")
wanted=()
for p in "${listed[@]}"; do
  # node and npm may come from elsewhere on the machine; only ask apt when they are absent
  if [ "$p" = nodejs ] && command -v node >/dev/null; then continue; fi
  if [ "$p" = npm ] && command -v npm >/dev/null; then continue; fi
  wanted+=("$p")
done
# One query for the whole list, so a machine that has everything is through in a moment. A package
# dpkg has never heard of gets no line (and an error on stderr, which is expected here).
declare -A installed=()
while read -r name want flag state; do
  [ "$want $flag $state" = "install ok installed" ] && installed[$name]=1
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${wanted[@]}" 2>/dev/null || true)
missing=()
for p in "${wanted[@]}"; do
  [ -n "${installed[$p]:-}" ] || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update
  "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi
