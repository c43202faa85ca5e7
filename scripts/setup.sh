#!/usr/bin/env bash
# Installs, on Debian 12 as root, every package that building, running and
# testing Quorbel needs. Packages already present are left alone.
#
#   scripts/setup.sh           everything: the builds, the tests, the Windows
#                              cross-build and its tests under Wine, the
#                              system bench (a booted Debian container)
#   scripts/setup.sh --build   only what building the program and its Debian
#                              packages needs (the release preset and cpack)
set -euo pipefail

# What the release preset and `cpack -G DEB` need, the desktop program included.
build_packages=(
  build-essential cmake pkg-config ccache nlohmann-json3-dev bash-completion
  qt6-base-dev libgl1-mesa-dev
  libsystemd-dev libcap-dev
  dpkg-dev file
)

# The tests, the sanitizer and fuzz builds, the Windows cross-build, and the
# system bench (tests/system: mmdebstrap makes the Debian root, systemd-nspawn
# boots it).
test_packages=(
  clang libclang-rt-14-dev
  libgtest-dev libgmock-dev
  systemd
  dbus python3-dbusmock python3-dbus
  iproute2 iputils-ping fping procps
  prometheus prometheus-node-exporter
  xvfb xauth imagemagick fonts-wqy-microhei
  qt6-translations-l10n
  lintian desktop-file-utils groff-base man-db
  g++-mingw-w64-x86-64-posix googletest wine64 locales
  nsis
  mmdebstrap systemd-container
)

case "${1:-}" in
  "") packages=("${build_packages[@]}" "${test_packages[@]}") ;;
  --build) packages=("${build_packages[@]}") ;;
  *)
    echo "usage: $0 [--build]" >&2
    exit 2
    ;;
esac

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done

if ((${#missing[@]})); then
  if [[ $(id -u) -ne 0 ]]; then
    echo "Missing packages: ${missing[*]}" >&2
    echo "Run this script as root to install them." >&2
    exit 1
  fi
  echo "Installing: ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
