#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the demo need.
# Idempotent and non-interactive: packages already present are left alone.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev python3
  libboost-dev libboost-system-dev libboost-date-time-dev
  libjsoncpp-dev libcurl4-openssl-dev zlib1g-dev
  libspdlog-dev libfmt-dev libutfcpp-dev libssl-dev libminiupnpc-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  nginx-light openssl iproute2 nftables ca-certificates
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
