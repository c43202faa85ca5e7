# Booting and driving the bench's Debian containers (sourced by run.sh).
# Each container runs on an overlay of the cached root, in a directory of
# this run's own, with a network namespace of its own holding only loopback.

# $run: this run's directory; $image: the cached root (read-only lower layer).
declare -A container_leader=()

# The process id of NAME's systemd-nspawn while it runs (kept in a file, so
# that the run's clean-up finds the containers its parts booted).
nspawn_pid() {
  local pid
  pid=$(cat "$run/$1/nspawn.pid" 2>/dev/null) || return 1
  [[ $(cat "/proc/$pid/comm" 2>/dev/null) == systemd-nspawn ]] && echo "$pid"
}

# The PID namespace of this script: a container's init must be in another.
own_pid_namespace=$(readlink /proc/$$/ns/pid)

# Prepares NAME's root: the cached image below, this run's changes above.
container_prepare() {
  local name=$1 dir=$run/$1
  mkdir -p "$dir/upper" "$dir/work" "$dir/root"
  mount -t overlay "quorbel-bench-$name" \
    -o "lowerdir=$image,upperdir=$dir/upper,workdir=$dir/work" "$dir/root"
  # One machine id for every boot of this container, so that the journal of
  # the previous boot is this machine's (journalctl -b -1).
  od -An -N16 -tx1 /dev/urandom | tr -d ' \n' >"$dir/root/etc/machine-id"
  echo >>"$dir/root/etc/machine-id"
  # A power-off waits for every unit to stop; a process that ignores SIGTERM
  # (the logged-in session's) would hold it for systemd's default 90 s.
  mkdir -p "$dir/root/etc/systemd/system.conf.d"
  printf '[Manager]\nDefaultTimeoutStopSec=10s\n' >"$dir/root/etc/systemd/system.conf.d/bench.conf"
}

# Boots NAME and waits until its systemd has started everything.
container_boot() {
  local name=$1 dir=$run/$1 boot=${2:-1}
  systemd-nspawn --quiet --boot --directory="$dir/root" --machine="quorbel-$name-$$" \
    --keep-unit --register=no --private-network --console=passive \
    >"$dir/console-$boot.log" 2>&1 </dev/null &
  local nspawn=$!
  echo "$nspawn" >"$dir/nspawn.pid"
  container_leader[$name]=
  local leader= _
  for _ in $(seq 200); do
    leader=$(ps -o pid= --ppid "$nspawn" 2>/dev/null | head -1 | tr -d ' ')
    if [[ -n $leader && $(cat "/proc/$leader/comm" 2>/dev/null) == systemd ]]; then break; fi
    leader=
    kill -0 "$nspawn" 2>/dev/null || break
    sleep 0.1
  done
  if [[ -z $leader ]]; then
    echo "# container $name did not start: $(tail -5 "$dir/console-$boot.log")" >&2
    return 1
  fi
  if [[ $(readlink "/proc/$leader/ns/pid") == "$own_pid_namespace" ]]; then
    echo "# container $name's init shares this machine's PID namespace: stopping" >&2
    return 1
  fi
  container_leader[$name]=$leader
  # Until its manager answers on its bus, is-system-running says nothing.
  local state=
  for _ in $(seq 300); do
    state=$(in_container "$name" systemctl is-system-running --wait 2>/dev/null)
    [[ $state == running || $state == degraded ]] && break
    sleep 0.2
  done
  [[ $state == running || $state == degraded ]] || {
    echo "# container $name: system state '$state'" >&2
    return 1
  }
}

# Runs a command inside NAME: all of its namespaces, its root, a clean
# environment. Refuses when NAME's init is not in a PID namespace of its own,
# so that nothing meant for the container ever runs on this machine.
in_container() {
  local name=$1
  shift
  local leader=${container_leader[$name]:-}
  if [[ -z $leader || $(readlink "/proc/$leader/ns/pid" 2>/dev/null) == "$own_pid_namespace" ||
    $(readlink "/proc/$leader/ns/pid" 2>/dev/null) == "" ]]; then
    echo "in_container $name: no container of this run's own is running" >&2
    return 125
  fi
  nsenter --target "$leader" --all -- \
    env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 TERM=dumb SYSTEMD_PAGER= SYSTEMD_COLORS=0 "$@"
}

# Whether NAME's nspawn is still running.
container_running() { nspawn_pid "$1" >/dev/null; }

# Waits up to SECONDS for NAME to power off by itself; 0 when it did.
container_wait_off() {
  local name=$1 seconds=$2 _
  for _ in $(seq $((seconds * 10))); do
    container_running "$name" || {
      container_leader[$name]=
      return 0
    }
    sleep 0.1
  done
  return 1
}

# Powers NAME off from inside, or stops its nspawn when that does not work.
container_stop() {
  local name=$1
  container_running "$name" || return 0
  # systemd-nspawn asks the container's systemd to power off on SIGTERM.
  local pid
  pid=$(nspawn_pid "$name") && kill -TERM "$pid" 2>/dev/null
  container_wait_off "$name" 20 && return 0
  pid=$(nspawn_pid "$name") && kill -KILL "$pid" 2>/dev/null
  container_wait_off "$name" 5 || true
}

# Stops NAME and removes its root (the cached image stays as it was).
container_remove() {
  local name=$1 dir=$run/$1
  container_stop "$name"
  if mountpoint -q "$dir/root"; then umount "$dir/root" || umount -l "$dir/root"; fi
}
