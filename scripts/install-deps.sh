#!/usr/bin/env bash
# Installs every Debian package that building, running and testing the shell need.
# Idempotent: packages already present are left alone and apt-get update runs at most once.
# --bench adds the peers of the benchmarks (scripts/bench.sh): GNOME Web and Chromium.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git ca-certificates
  libgtk-3-dev libwebkit2gtk-4.1-dev libegl-dev
  nlohmann-json3-dev libfmt-dev
  libbrotli-dev libpcre2-dev libicu-dev libpng-dev
  libsodium-dev libarchive-dev libdeflate-dev libzstd-dev zstd libcurl4-openssl-dev
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev libssl-dev openssl
  xvfb xauth x11-utils xdotool minisign tinyproxy-bin curl valgrind procps xdg-utils strace
  openbox xsettingsd weston
  dbus-daemon hunspell-en-us desktop-file-utils appstream
  python3
  libxml2-utils polkitd lintian
  clang-14 libclang-rt-14-dev
  clang-16 libc++-16-dev libc++abi-16-dev
)

if [ "${1:-}" = "--bench" ]; then
  packages+=(epiphany-browser chromium)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
echo "installing: ${missing[*]}" >&2
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
