#!/usr/bin/env bash
# The system bench: the service package installed as the README says on a
# booted Debian 12 (a root made by mmdebstrap, booted by systemd-nspawn with a
# network of its own), run by its real systemd, shutting its container down.
#
#   tests/system/run.sh BUILD_ROOT
#   QUORBEL_SYSTEM_PARTS=readme,method2 tests/system/run.sh BUILD_ROOT
#
# Builds the packages from the release preset in BUILD_ROOT/system/build,
# makes the Debian root once (cached in BUILD_ROOT/system/image-<key>, the key
# naming its package list), and boots a few containers on overlays of it,
# side by side. Exit 0: every check passed; 77: skipped (the reason printed);
# anything else: a failure. Nothing outside the containers is probed, asked or
# shut down: every power-off is asked for inside a container this script
# booted, after systemd-detect-virt there said systemd-nspawn.
set -uo pipefail

started=$(date +%s)
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)

if [[ $# -ne 1 ]]; then
  echo "usage: $0 BUILD_ROOT" >&2
  exit 2
fi
system_root=$(mkdir -p "$1/system" && cd "$1/system" && pwd)

skip() {
  echo "system: skipped: $*"
  exit 77
}

[[ $(id -u) -eq 0 ]] || skip "needs root (mounts, namespaces, systemd-nspawn)"
for tool in mmdebstrap systemd-nspawn nsenter cmake cpack; do
  command -v "$tool" >/dev/null || skip "needs $tool (scripts/setup.sh installs it)"
done
unshare --mount --pid --net --fork true 2>/dev/null || skip "cannot make namespaces here"

# --- Checks ----------------------------------------------------------------
passed=0
failed=0
check_lock= # in this run's directory, set below
# ok NAME, or not ok NAME with the details on standard input indented.
report() {
  local result=$1 name=$2
  (
    flock 9
    if [[ $result == ok ]]; then
      echo "ok - $name"
      echo ok >>"$run/results"
    else
      echo "not ok - $name"
      sed 's/^/#   /' | head -40
      echo fail >>"$run/results"
    fi
  ) 9>"$check_lock"
}
# expect NAME COMMAND...: ok when the command succeeds.
expect() {
  local name=$1
  shift
  local output
  if output=$("$@" 2>&1); then
    report ok "$name" </dev/null
  else
    report fail "$name" <<<"$output"
  fi
}

# --- Clean-up ----------------------------------------------------------------
run=$(mktemp -d "$system_root/run.XXXXXX")
: >"$run/results"
check_lock=$run/checks.lock
image=
source "$here/container.sh"
containers=(readme dryrun method1 method2 method3 metrics retries pending otheruser grace)
# QUORBEL_SYSTEM_PARTS=name,name runs only those parts, while working on them.
if [[ -n ${QUORBEL_SYSTEM_PARTS:-} ]]; then
  IFS=, read -r -a containers <<<"$QUORBEL_SYSTEM_PARTS"
fi
part_pids=()
cleanup() {
  local name pid
  for pid in "${part_pids[@]}"; do kill "$pid" 2>/dev/null; done
  for name in "${containers[@]}"; do container_remove "$name" >/dev/null 2>&1; done
  rm -rf --one-file-system "$run"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# --- The packages -------------------------------------------------------------
. /root/quorbel-ccache.env 2>/dev/null || true
build=$system_root/build
echo "# building the packages (release preset) in $build"
if ! (cd "$source_dir" &&
  cmake --preset release -B "$build" -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DQUORBEL_WARNINGS_AS_ERRORS=ON \
    -DQUORBEL_BUILD_GUI=OFF &&
  cmake --build "$build" -j2 --target quorbeld quorbelctl quorbel_package_files &&
  cpack -G DEB --config "$build/CPackConfig.cmake" -B "$run/packages") >"$run/build.log" 2>&1; then
  tail -40 "$run/build.log"
  echo "not ok - the service package builds"
  exit 1
fi
package=$(ls "$run"/packages/quorbel_*.deb 2>/dev/null | head -1)
[[ -f $package ]] || {
  echo "not ok - cpack made quorbel_*.deb"
  exit 1
}

# --- The Debian root, once a package list ---------------------------------------
# The base system, what the bench drives it with, and what the package needs
# (its Depends without versions), so apt installs it with no network.
depends=$(dpkg-deb -f "$package" Depends | tr ',' '\n' | sed -E 's/\|.*//; s/\(.*\)//; s/[[:space:]]//g' | grep .)
image_packages=$(printf '%s\n' systemd systemd-sysv dbus iproute2 libpam-systemd $depends | sort -u | paste -sd,)
key=$(printf 'bookworm minbase 1 %s\n' "$image_packages" | sha256sum | cut -c1-16)
image=$system_root/image-$key/root
(
  flock 9
  if [[ ! -d $image ]]; then
    echo "# making the Debian 12 root ($image_packages)"
    # A download that fails half-way (a mirror's hiccup) is tried again
    # before the bench gives up.
    for attempt in 1 2 3; do
      rm -rf "$system_root/image-$key.new"
      mkdir -p "$system_root/image-$key.new"
      mmdebstrap --quiet --variant=minbase --include="$image_packages" \
        --customize-hook='echo quorbel-bench >"$1/etc/hostname"' \
        --customize-hook=': >"$1/etc/machine-id"' \
        --customize-hook='mkdir -p "$1/var/log/journal"' \
        bookworm "$system_root/image-$key.new/root" >"$run/mmdebstrap.log" 2>&1 && break
      echo "# mmdebstrap failed (attempt $attempt): $(grep -m1 '^E:' "$run/mmdebstrap.log")"
      ((attempt < 3)) || {
        tail -20 "$run/mmdebstrap.log"
        exit 1
      }
      sleep 10
    done
    mv "$system_root/image-$key.new" "$system_root/image-$key"
  fi
) 9>"$system_root/.image.lock" || {
  echo "not ok - mmdebstrap makes the Debian 12 root"
  exit 1
}

# --- What every container does ------------------------------------------------------
silent_network=10.99.0.0/24 # routed to a blackhole inside each container
silent_host=10.99.0.1

# The README's installation, in NAME: `apt install ./quorbel_*.deb`.
install_package() {
  local name=$1
  cp "$package" "$run/$name/root/root/"
  in_container "$name" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q \
    "/root/$(basename "$package")" >"$run/$name/apt.log" 2>&1
}

# Sets KEY=VALUE lines in NAME's /etc/quorbel/config.ini, as an editor would.
set_config() {
  local name=$1
  shift
  local pair
  for pair in "$@"; do
    in_container "$name" sed -i "s|^${pair%%=*}=.*|$pair|" /etc/quorbel/config.ini || return 1
  done
}

# The loopback host, which answers, and the silent one, which never does.
add_hosts() {
  local name=$1
  in_container "$name" ip route add blackhole "$silent_network" &&
    in_container "$name" quorbelctl hosts add loopback 127.0.0.1 >/dev/null &&
    in_container "$name" quorbelctl hosts add silent "$silent_host" >/dev/null
}

# Waits up to SECONDS for COMMAND (in NAME) to succeed.
wait_for() {
  local name=$1 seconds=$2 _
  shift 2
  for _ in $(seq $((seconds * 4))); do
    in_container "$name" "$@" >/dev/null 2>&1 && return 0
    sleep 0.25
  done
  return 1
}

journal_has() {
  local name=$1
  shift
  [[ -n $(in_container "$name" journalctl -q -o cat "$@" 2>/dev/null) ]]
}

# A container that may shut itself down: its systemd says it is one.
ensure_contained() {
  local name=$1 virt
  virt=$(in_container "$name" systemd-detect-virt 2>&1)
  if [[ $virt != systemd-nspawn ]]; then
    report fail "$name: systemd-detect-virt says systemd-nspawn before any power-off" <<<"$virt"
    return 1
  fi
}

# A bench's part in its container, on a boot of its own; its log in
# $run/NAME.out, printed when every part is done.
part() {
  local name=$1
  container_prepare "$name" || return 1
  container_boot "$name" || {
    report fail "$name: the container boots" <"$run/$name/console-1.log"
    return 1
  }
  install_package "$name" || {
    report fail "$name: apt installs the package" <"$run/$name/apt.log"
    return 1
  }
  "part_$name" "$name"
}

source "$here/checks.sh"

# --- Run -------------------------------------------------------------------------
for name in "${containers[@]}"; do
  (
    part "$name"
    container_remove "$name"
  ) >"$run/$name.out" 2>&1 &
  part_pids+=($!)
done
for pid in "${part_pids[@]}"; do wait "$pid"; done
part_pids=()
for name in "${containers[@]}"; do cat "$run/$name.out"; done

passed=$(grep -c '^ok$' "$run/results")
failed=$(grep -c '^fail$' "$run/results")
((passed + failed > 0)) || failed=1
echo "system: $passed checks passed, $failed failed ($(($(date +%s) - started)) s)"
((failed == 0))
