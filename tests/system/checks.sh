# The bench's parts, one container each, run side by side (sourced by run.sh).
# Each part_NAME gets a booted container with the package just installed.

# quorbelctl status --json's misses of the host at ADDRESS, or nothing.
misses_of() {
  in_container "$1" quorbelctl status --json 2>/dev/null |
    python3 -c 'import json,sys
for host in json.load(sys.stdin).get("hosts", []):
    if host.get("address") == sys.argv[1]: print(host.get("misses"))' "$2"
}

# Waits up to SECONDS for the host at ADDRESS to have at least N misses.
wait_misses() {
  local name=$1 address=$2 n=$3 seconds=$4 _ m
  for _ in $(seq "$seconds"); do
    m=$(misses_of "$name" "$address")
    [[ -n $m && $m -ge $n ]] && return 0
    sleep 1
  done
  return 1
}

unit_property() { in_container "$1" systemctl show -P "$2" quorbel; }

# The events of the previous boot's quorbeld, in order, one a line.
previous_boot_events() {
  in_container "$1" journalctl -q -b -1 -t quorbeld -o export 2>/dev/null | sed -n 's/^QUORBEL_EVENT=//p'
}

# In order: every word of the list is found after the one before.
in_order() {
  local events=$1 word rest
  rest=$events
  shift
  for word in "$@"; do
    grep -qx "$word" <<<"$rest" || return 1
    rest=$(sed -n "/^$word\$/,\$p" <<<"$rest" | tail -n +2)
  done
}

# --- The README's steps, readiness, reload, a refused start, removal --------
part_readme() {
  local c=$1 out status
  # Everything the package needs is in the image: apt adds quorbel alone.
  expect "readme: apt install ./quorbel_*.deb installs quorbel alone, without network" \
    grep -q "^0 upgraded, 1 newly installed" "$run/$c/apt.log"
  expect "readme: after installation the unit is disabled and inactive" \
    in_container "$c" sh -c '[ "$(systemctl is-enabled quorbel)" = disabled ] && ! systemctl is-active -q quorbel'

  # Edit config.ini: a mistake first, which check reports.
  set_config "$c" shutdownType=9 startGrace=1 count=50
  add_hosts "$c"
  out=$(in_container "$c" quorbelctl check 2>&1)
  status=$?
  if [[ $status -eq 1 && $out == *shutdownType* ]]; then report ok "readme: quorbelctl check exits 1 and names the problem" </dev/null
  else report fail "readme: quorbelctl check exits 1 and names the problem" <<<"exit $status: $out"; fi
  set_config "$c" shutdownType=1
  expect "readme: quorbelctl check exits 0 on the mended settings" in_container "$c" quorbelctl check

  expect "readme: systemctl enable --now quorbel" in_container "$c" systemctl enable --now quorbel
  # Type=notify: start returns once quorbeld said it is ready, with its status.
  out=$(in_container "$c" sh -c 'systemctl is-active quorbel; systemctl show -P StatusText quorbel; test -s /run/quorbel/state.json && echo state')
  if [[ $out == $'active\n'*"hosts answering"*$'\nstate' ]]; then report ok "readme: active once ready, StatusText carries the status line" </dev/null
  else report fail "readme: active once ready, StatusText carries the status line" <<<"$out"; fi
  expect "readme: quorbelctl status" in_container "$c" sh -c 'quorbelctl status | grep -q loopback'
  expect "readme: systemctl status quorbel" in_container "$c" sh -c 'systemctl status quorbel | grep -q "Active: active (running)"'

  # A second monitor on the same files refuses and names the holder.
  local main
  main=$(unit_property "$c" MainPID)
  out=$(in_container "$c" timeout 10 quorbeld 2>&1)
  status=$?
  if [[ $status -eq 1 && $out == *"pid $main"* ]]; then report ok "readme: a second quorbeld refuses and names the holder" </dev/null
  else report fail "readme: a second quorbeld refuses and names the holder" <<<"exit $status: $out"; fi

  # Reload keeps the counts of the hosts that stay.
  if ! wait_misses "$c" "$silent_host" 1 40; then
    report fail "readme: the silent host misses" <<<"$(in_container "$c" quorbelctl status 2>&1)"
  else
    local before after
    before=$(misses_of "$c" "$silent_host")
    out=$(in_container "$c" systemctl reload quorbel 2>&1) || report fail "readme: systemctl reload quorbel" <<<"$out"
    after=$(misses_of "$c" "$silent_host")
    if [[ $after -ge $before && $(unit_property "$c" MainPID) == "$main" ]] &&
      [[ $(in_container "$c" journalctl -q -u quorbel -o cat --grep "received SIGHUP" | wc -l) -ge 1 ]]; then report ok "readme: systemctl reload keeps the silent host's count ($before)" </dev/null
    else report fail "readme: systemctl reload keeps the silent host's count" <<<"before $before, after $after"; fi
  fi
  # A damaged host list on reload: the list as it was, the file not written over.
  in_container "$c" cp /var/lib/quorbel/db.kdb /root/db.kdb.good
  in_container "$c" sh -c 'printf "\377\376damaged" >/var/lib/quorbel/db.kdb'
  out=$(in_container "$c" sh -c 'systemctl reload quorbel && journalctl -q -u quorbel -o cat --grep "received SIGHUP" | wc -l
    quorbelctl status --json | grep -c "\"address\""; od -c /var/lib/quorbel/db.kdb | head -1' 2>&1)
  if [[ $out == $'2\n2\n'*"d   a   m"* ]]; then report ok "readme: a damaged db.kdb on reload leaves the list as it was" </dev/null
  else report fail "readme: a damaged db.kdb on reload leaves the list as it was" <<<"$out"; fi
  in_container "$c" sh -c 'cp /root/db.kdb.good /var/lib/quorbel/db.kdb && systemctl reload quorbel'

  # A start that fails says why in the unit's own journal.
  in_container "$c" systemctl stop quorbel
  in_container "$c" sh -c 'setsid quorbeld </dev/null >/dev/null 2>&1 & echo $! >/root/byhand.pid; sleep 1'
  in_container "$c" systemctl start quorbel >/dev/null 2>&1
  sleep 1
  out=$(in_container "$c" sh -c 'journalctl -u quorbel -o cat -p err; systemctl status quorbel' 2>&1)
  if [[ $out == *"is monitored by quorbeld (pid"* ]]; then report ok "readme: a refused start's reason is in journalctl -u quorbel" </dev/null
  else report fail "readme: a refused start's reason is in journalctl -u quorbel" <<<"$out"; fi
  in_container "$c" sh -c 'systemctl stop quorbel; kill $(cat /root/byhand.pid); sleep 0.5; systemctl reset-failed quorbel; systemctl start quorbel'

  # dpkg -r stops the service and keeps the settings and the host list.
  in_container "$c" sh -c 'echo "; kept" >>/etc/quorbel/config.ini'
  in_container "$c" dpkg -r quorbel >"$run/$c/remove.log" 2>&1
  expect "readme: dpkg -r stops the service" in_container "$c" sh -c '! systemctl is-active -q quorbel && [ -z "$(pidof quorbeld)" ]'
  expect "readme: dpkg -r keeps config.ini and db.kdb" \
    in_container "$c" sh -c 'grep -q "^; kept" /etc/quorbel/config.ini && test -s /var/lib/quorbel/db.kdb'
  # Installed again: enabled as it was, and started.
  install_package "$c"
  expect "readme: installed again after dpkg -r, the enabled service runs" \
    in_container "$c" sh -c 'systemctl is-enabled -q quorbel && systemctl is-active -q quorbel && quorbelctl hosts list | grep -q silent'
  in_container "$c" dpkg -P quorbel >"$run/$c/purge.log" 2>&1
  expect "readme: dpkg -P removes config.ini, the host list and the enable link" \
    in_container "$c" sh -c '! test -e /etc/quorbel/config.ini && ! test -e /var/lib/quorbel &&
      ! test -e /etc/systemd/system/multi-user.target.wants/quorbel.service && [ -z "$(pidof quorbeld)" ]'
}

# --- Dry run, the watchdog, the journal's fields -----------------------------
part_dryrun() {
  local c=$1 main restarted
  set_config "$c" startGrace=1 count=2
  add_hosts "$c"
  # The unit as packaged; then this bench's drop-in: a dry run, a shorter watchdog.
  expect "dryrun: the packaged unit sets WatchdogSec=60s" in_container "$c" sh -c 'systemctl cat quorbel | grep -qx WatchdogSec=60s'
  in_container "$c" sh -c 'mkdir -p /etc/systemd/system/quorbel.service.d && printf "[Service]\nExecStart=\nExecStart=/usr/sbin/quorbeld --dry-run\nWatchdogSec=20s\n" >/etc/systemd/system/quorbel.service.d/bench.conf && systemctl daemon-reload'
  in_container "$c" systemctl enable --now quorbel >/dev/null 2>&1
  main=$(unit_property "$c" MainPID)
  # Two rounds (30 s) outlast the 20 s watchdog: it is fed.
  wait_misses "$c" "$silent_host" 2 45
  expect "dryrun: a running quorbeld feeds the watchdog (no restart over two rounds)" \
    sh -c "[ '$(unit_property "$c" NRestarts)' = 0 ] && [ '$(unit_property "$c" MainPID)' = '$main' ]"
  # The dry run fired at the second miss: logged, nothing requested.
  wait_for "$c" 20 sh -c '[ -n "$(journalctl -q -o cat QUORBEL_EVENT=dry-run)" ]'
  local fields
  fields=$(in_container "$c" journalctl -q -t quorbeld -o export QUORBEL_EVENT=trigger-fired)
  if [[ $fields == *"QUORBEL_HOST=silent"* && $fields == *"QUORBEL_ADDRESS=$silent_host"* ]] &&
    journal_has "$c" QUORBEL_EVENT=dry-run; then report ok "dryrun: journalctl QUORBEL_EVENT=trigger-fired names the host and address; dry-run logged" </dev/null
  else report fail "dryrun: journalctl QUORBEL_EVENT=trigger-fired names the host and address; dry-run logged" <<<"$fields"; fi
  expect "dryrun: journalctl -p warning shows the fire" journal_has "$c" -t quorbeld -p warning QUORBEL_EVENT=trigger-fired
  expect "dryrun: nothing requested (no shutdown-requested, no scheduled power-off)" \
    in_container "$c" sh -c '[ -z "$(journalctl -q QUORBEL_EVENT=shutdown-requested)" ] && [ -z "$(journalctl -q QUORBEL_EVENT=shutdown-accepted)" ] && ! test -e /run/systemd/shutdown/scheduled'

  # A stopped quorbeld is restarted by the watchdog: 20 s, and a margin.
  main=$(unit_property "$c" MainPID)
  in_container "$c" sh -c "kill -STOP $main"
  restarted=no
  for _ in $(seq 40); do
    local now
    now=$(unit_property "$c" MainPID)
    if [[ $now != "$main" && $now != 0 ]] && in_container "$c" systemctl is-active -q quorbel; then
      restarted=yes
      break
    fi
    sleep 1
  done
  if [[ $restarted == yes ]] && journal_has "$c" -u quorbel --grep "Watchdog timeout"; then report ok "dryrun: a stopped quorbeld is restarted by the watchdog" </dev/null
  else report fail "dryrun: a stopped quorbeld is restarted by the watchdog" <<<"$(in_container "$c" journalctl -u quorbel -o cat | tail -8)"; fi
}

# Starts a logged-in session in NAME on a terminal of its own: logind
# writes its wall messages there, into /root/session.log.
start_session() {
  in_container "$1" sh -c 'setsid script -qfec "login -f root" /root/session.log </dev/null >/dev/null 2>&1 &'
  wait_for "$1" 10 sh -c 'loginctl list-sessions --no-legend | grep -q root'
}

# After NAME powered itself off: boots it again and checks the journal of
# the boot that ended.
check_previous_boot() {
  local c=$1 method=$2
  shift 2
  if ! container_boot "$c" 2; then
    report fail "$c: boots again after the power-off" <"$run/$c/console-2.log"
    return
  fi
  # The new boot's journald may still be taking over the files it found.
  local events _
  for _ in $(seq 20); do
    events=$(previous_boot_events "$c")
    in_order "$events" "$@" && break
    sleep 0.5
  done
  if in_order "$events" "$@"; then report ok "$c: journalctl -b -1 holds ${*}" </dev/null
  else report fail "$c: journalctl -b -1 holds ${*}" <<<"$events
$(in_container "$c" journalctl --list-boots 2>&1; ls -la "$run/$c/root/var/log/journal/"*)"; fi
  expect "$c: the request names method $method, at priority alert" \
    journal_has "$c" -b -1 -p alert QUORBEL_EVENT=shutdown-requested "QUORBEL_METHOD=$method"
}

# Sets NAME up for a real shutdown by METHOD and starts the service.
arm() {
  local c=$1 method=$2 grace=$3
  ensure_contained "$c" || return 1
  set_config "$c" "startGrace=$grace" count=1 "shutdownType=$method" run=on "path=/usr/bin/touch /root/task-ran" taskTimeout=10
  add_hosts "$c"
  # The journal goes to the disk from here on, whatever the boot's own flush
  # did, so that what the power-off leaves behind can be read afterwards.
  in_container "$c" journalctl --flush >/dev/null 2>&1
  expect "$c: quorbelctl check is clean" in_container "$c" quorbelctl check
  in_container "$c" systemctl enable --now quorbel >/dev/null 2>&1
}

# --- Method 1: the wall notice, a cancel, then the power-off ------------------
part_method1() {
  local c=$1
  start_session "$c" || report fail "method1: a logged-in session" <<<"$(in_container "$c" loginctl list-sessions)"
  arm "$c" 1 1 || return
  if wait_for "$c" 40 test -e /run/systemd/shutdown/scheduled; then report ok "method1: the fire schedules a power-off with logind" </dev/null
  else report fail "method1: the fire schedules a power-off with logind" <<<"$(in_container "$c" journalctl -t quorbeld -o cat | tail)"; return; fi
  # logind writes the notice to every terminal utmp lists, at once; the
  # session's terminal copies it into the log a moment later.
  if wait_for "$c" 20 grep -q "15秒后将关机" /root/session.log; then report ok "method1: the logged-in session sees the notice" </dev/null
  else report fail "method1: the logged-in session sees the notice" <<<"$(in_container "$c" sh -c 'who; loginctl list-sessions --no-legend; tail -c 600 /root/session.log' 2>&1)"; fi
  in_container "$c" shutdown -c
  expect "method1: shutdown -c is logged as shutdown-cancelled and monitoring resumes" \
    wait_for "$c" 10 sh -c '[ -n "$(journalctl -q QUORBEL_EVENT=shutdown-cancelled)" ] && [ -n "$(journalctl -q QUORBEL_EVENT=monitoring-resumed)" ]'
  expect "method1: the cancel is a warning (PRIORITY=4)" journal_has "$c" QUORBEL_EVENT=shutdown-cancelled PRIORITY=4
  expect "method1: monitoring again after the cancel" in_container "$c" systemctl is-active -q quorbel
  # The next fire is let run: 15 s after it the container is off.
  if container_wait_off "$c" 90; then report ok "method1: the next fire powers the container off" </dev/null
  else report fail "method1: the next fire powers the container off" <<<"$(in_container "$c" journalctl -t quorbeld -o cat | tail
    in_container "$c" systemctl list-jobs --no-pager 2>&1 | head -20)"; return; fi
  check_previous_boot "$c" 1 trigger-fired shutdown-requested shutdown-accepted
  expect "method1: the task ran before the power-off" \
    in_container "$c" sh -c 'test -e /root/task-ran && journalctl -q -b -1 -t quorbeld -o cat | grep -q "pre-shutdown task"'
}

# --- Method 2, after the start grace ---------------------------------------------
part_method2() {
  local c=$1 armed
  arm "$c" 2 40 || return
  armed=$(date +%s)
  # The silent host's rounds within the grace are not counted.
  sleep 33
  if container_running "$c" && ! journal_has "$c" QUORBEL_EVENT=trigger-fired; then report ok "method2: nothing fires within the 40 s start grace" </dev/null
  else report fail "method2: nothing fires within the 40 s start grace" <<<"$(in_container "$c" journalctl -t quorbeld -o cat | tail)"; fi
  if container_wait_off "$c" 60; then report ok "method2: after the grace the fire powers the container off ($(($(date +%s) - armed)) s)" </dev/null
  else report fail "method2: after the grace the fire powers the container off" <<<"$(in_container "$c" journalctl -t quorbeld -o cat | tail)"; return; fi
  check_previous_boot "$c" 2 trigger-fired shutdown-requested shutdown-accepted
}

# --- Method 3 ---------------------------------------------------------------------
part_method3() {
  local c=$1
  arm "$c" 3 1 || return
  if container_wait_off "$c" 60; then report ok "method3: the fire powers the container off" </dev/null
  else report fail "method3: the fire powers the container off" <<<"$(in_container "$c" journalctl -t quorbeld -o cat | tail)"; return; fi
  check_previous_boot "$c" 3 trigger-fired shutdown-requested shutdown-accepted
}

# --- The metrics of a healthy machine against the packaged alert rules ------------
# The metrics file as a series that holds still for five minutes, with the
# last round advancing every 15 s, as promtool's test input.
metrics_as_series() {
  python3 -c 'import re,sys
print("rule_files: [\"%s\"]\nevaluation_interval: 15s\ntests:\n  - interval: 15s\n    input_series:" % sys.argv[1])
for line in open(sys.argv[2]):
    if line.startswith("#") or not line.strip(): continue
    name_labels, value = line.rsplit(" ", 1)
    m = re.match(r"([a-z_]+)(\{(.*)\})?$", name_labels)
    labels = m.group(3) + "," if m.group(3) else ""
    values = "0+15x40" if m.group(1) == "quorbel_last_round_timestamp_seconds" else "%sx40" % value.strip()
    series = "%s{%sinstance=\"bench\"}" % (m.group(1), labels)
    print("      - series: %s\n        values: \"%s\"" % ("'"'"'" + series + "'"'"'", values))
print("    alert_rule_test:")
for alert in ("QuorbelHostMissing", "QuorbelOneMissFromShutdown", "QuorbelNotMonitoring", "QuorbelNoRound"):
    print("      - {eval_time: 5m, alertname: %s, exp_alerts: []}" % alert)' "$1" "$2"
}

part_metrics() {
  local c=$1 first second
  # The packaged settings (count=1), one host that answers: should loopback
  # ever miss, this container may power off, and only this one.
  ensure_contained "$c" || return 1
  set_config "$c" metricsFile=/root/quorbel.prom
  in_container "$c" quorbelctl hosts add loopback 127.0.0.1 >/dev/null
  in_container "$c" systemctl enable --now quorbel >/dev/null 2>&1
  wait_for "$c" 40 grep -q '^quorbel_host_up{host="loopback",address="127.0.0.1"} 1$' /root/quorbel.prom
  first=$(in_container "$c" sed -n 's/^quorbel_last_round_timestamp_seconds //p' /root/quorbel.prom)
  sleep 16
  second=$(in_container "$c" sed -n 's/^quorbel_last_round_timestamp_seconds //p' /root/quorbel.prom)
  if [[ -n $first && -n $second && $second -gt $first ]]; then report ok "metrics: the last round advances with the rounds ($first, $second)" </dev/null
  else report fail "metrics: the last round advances with the rounds" <<<"$first, $second"; fi
  cp "$run/$c/root/root/quorbel.prom" "$run/$c/healthy.prom"
  metrics_as_series "$run/$c/root/usr/share/doc/quorbel/examples/quorbel.rules.yml" "$run/$c/healthy.prom" >"$run/$c/healthy-test.yml"
  local out
  if out=$(promtool test rules "$run/$c/healthy-test.yml" 2>&1); then report ok "metrics: promtool test rules: no packaged alert fires on a healthy machine's file" </dev/null
  else report fail "metrics: promtool test rules: no packaged alert fires on a healthy machine's file" <<<"$out
$(cat "$run/$c/healthy.prom")"; fi
}

# --- A power-off that keeps failing; the notify command at a stop ------------------
# Counts quorbeld's journal entries with QUORBEL_EVENT=EVENT since SECONDS (epoch).
events_since() { in_container "$1" journalctl -q -t quorbeld -o cat --since "@$2" "QUORBEL_EVENT=$3" | wc -l; }

part_retries() {
  local c=$1 out begun
  ensure_contained "$c" || return
  # Method 2 cannot succeed: the orderly power-off is masked.
  in_container "$c" systemctl mask poweroff.target >/dev/null 2>&1
  in_container "$c" sh -c 'printf "#!/bin/sh\necho \"start \$QUORBEL_EVENT\" >>/root/notified\nsleep 1\necho \"end \$QUORBEL_EVENT\" >>/root/notified\n" >/usr/local/sbin/bench-notify && chmod 755 /usr/local/sbin/bench-notify'
  set_config "$c" startGrace=1 count=1 shutdownType=2 notifyCommand=/usr/local/sbin/bench-notify
  add_hosts "$c"
  in_container "$c" systemctl enable --now quorbel >/dev/null 2>&1

  # A stop while a run is under way: that run ends, the stop waits for it.
  if ! wait_for "$c" 60 grep -q "^start trigger-fired" /root/notified; then
    report fail "retries: the fire runs the notify command" <<<"$(in_container "$c" journalctl -t quorbeld -o cat | tail)"
    return
  fi
  in_container "$c" systemctl stop quorbel
  out=$(in_container "$c" cat /root/notified)
  if [[ $out == *"end trigger-fired"* ]]; then report ok "retries: the notify command's run under way at systemctl stop ends (KillMode=mixed)" </dev/null
  else report fail "retries: the notify command's run under way at systemctl stop ends (KillMode=mixed)" <<<"$out
$(in_container "$c" journalctl -u quorbel -o cat | tail -5)"; fi

  # Retried every round; said once, then at 4 failed attempts.
  in_container "$c" rm -f /root/notified
  begun=$(in_container "$c" date +%s)
  sleep 1
  in_container "$c" systemctl start quorbel
  wait_for "$c" 120 sh -c "journalctl -q -t quorbeld --since @$begun -o cat | grep -q 'still failing after 4 attempts'"
  out=$(for event in trigger-fired shutdown-requested shutdown-failed monitoring-resumed shutdown-retried; do
    echo "$event $(events_since "$c" "$begun" $event)"; done)
  if [[ $out == $'trigger-fired 1\nshutdown-requested 1\nshutdown-failed 1\nmonitoring-resumed 1\nshutdown-retried 2' ]]; then report ok "retries: five failed attempts with poweroff.target masked say each line once, then a repeat and a reminder" </dev/null
  else report fail "retries: five failed attempts with poweroff.target masked say each line once, then a repeat and a reminder" <<<"$out
$(in_container "$c" journalctl -q -t quorbeld --since "@$begun" -o cat)"; fi
  expect "retries: the reminder counts the attempts, at priority err" \
    journal_has "$c" -t quorbeld -p err --since "@$begun" --grep "shutdown request still failing after 4 attempts in this outage"
  sleep 3
  out=$(for event in trigger-fired shutdown-requested shutdown-failed; do
    echo "$event $(in_container "$c" grep -c "^end $event\$" /root/notified)"; done)
  if [[ $out == $'trigger-fired 1\nshutdown-requested 1\nshutdown-failed 1' ]]; then report ok "retries: the notify command ran once for each of the outage's events" </dev/null
  else report fail "retries: the notify command ran once for each of the outage's events" <<<"$out"; fi
  in_container "$c" systemctl stop quorbel
}

# --- Method 1 pending across a restart, then cancelled: its notice goes ------------
part_pending() {
  local c=$1 out
  start_session "$c" || report fail "pending: a logged-in session" <<<"$(in_container "$c" loginctl list-sessions)"
  set_config "$c" metricsFile=/root/quorbel.prom
  arm "$c" 1 1 || return
  if ! wait_for "$c" 40 test -e /run/systemd/shutdown/scheduled; then
    report fail "pending: the fire schedules a power-off with logind" <<<"$(in_container "$c" journalctl -t quorbeld -o cat | tail)"
    return
  fi
  in_container "$c" systemctl restart quorbel
  if wait_for "$c" 5 sh -c '[ -n "$(journalctl -q QUORBEL_EVENT=shutdown-pending)" ]'; then report ok "pending: the restarted quorbeld logs the pending power-off" </dev/null
  else report fail "pending: the restarted quorbeld logs the pending power-off" <<<"$(in_container "$c" journalctl -t quorbeld -o cat | tail)"; fi
  out=$(in_container "$c" sh -c 'quorbelctl status; grep "^quorbel_shutdown_underway" /root/quorbel.prom' 2>&1)
  in_container "$c" shutdown -c
  if [[ $out == *"power-off scheduled by quorbeld before this start is still pending"* && $out == *"power-off due at"* &&
    $out == *"quorbel_shutdown_underway 1"* ]]; then report ok "pending: quorbelctl status and the metrics show it as the shutdown under way" </dev/null
  else report fail "pending: quorbelctl status and the metrics show it as the shutdown under way" <<<"$out"; fi
  expect "pending: the cancel is seen by the restarted quorbeld, which resumes" \
    wait_for "$c" 10 sh -c '[ -n "$(journalctl -q QUORBEL_EVENT=shutdown-cancelled)" ] && [ -n "$(journalctl -q QUORBEL_EVENT=monitoring-resumed)" ]'
  # Stopped before the next fire: the cancel's checks only.
  in_container "$c" systemctl stop quorbel
  out=$(in_container "$c" busctl get-property org.freedesktop.login1 /org/freedesktop/login1 org.freedesktop.login1.Manager WallMessage 2>&1)
  if [[ $out == 's ""' ]]; then report ok "pending: after the cancel logind holds no notice of quorbel's" </dev/null
  else report fail "pending: after the cancel logind holds no notice of quorbel's" <<<"$out"; fi
}

# --- A second, unprivileged user: no hold on the service's start, no link ----
# A user as `setpriv` makes one: nobody, without root's groups.
as_user() { in_container "$1" setpriv --reuid=nobody --regid=nogroup --clear-groups "${@:2}"; }

part_otheruser() {
  local c=$1 out status
  set_config "$c" startGrace=1 count=50
  add_hosts "$c"
  in_container "$c" sh -c 'mkdir -p /etc/systemd/system/quorbel.service.d && printf "[Service]\nExecStart=\nExecStart=/usr/sbin/quorbeld --dry-run\nRestart=no\n" >/etc/systemd/system/quorbel.service.d/bench.conf && systemctl daemon-reload'
  in_container "$c" systemctl enable --now quorbel >/dev/null 2>&1
  expect "otheruser: the data directory's lock file is root's alone (0600)" \
    in_container "$c" sh -c '[ "$(stat -c %a:%U /var/lib/quorbel/.quorbel.lock)" = 600:root ] && [ "$(stat -c %a /run/quorbel/.quorbel.state.lock)" = 600 ]'
  if out=$(as_user "$c" flock -n -s /var/lib/quorbel/.quorbel.lock true 2>&1); then
    report fail "otheruser: a user cannot open the lock file to hold it (flock -s)" <<<"flock succeeded"
  else report ok "otheruser: a user cannot open the lock file to hold it (flock -s)" </dev/null; fi
  expect "otheruser: quorbelctl status run by a user says quorbeld runs (exit 0)" as_user "$c" quorbelctl status

  # The older version's lock file, readable by all: a user opened it and
  # holds it since quorbeld stopped, as `flock -s ... sleep 1000` does.
  in_container "$c" systemctl stop quorbel
  in_container "$c" chmod 0644 /var/lib/quorbel/.quorbel.lock
  in_container "$c" systemd-run --quiet --unit=holder --uid=nobody --gid=nogroup \
    flock -s /var/lib/quorbel/.quorbel.lock sleep 1000
  expect "otheruser: a user holds the older lock file (a shared flock)" \
    wait_for "$c" 10 sh -c 'grep -q "FLOCK  ADVISORY  READ" /proc/locks'
  expect "otheruser: quorbeld starts although a user holds the older lock file" in_container "$c" systemctl start quorbel
  expect "otheruser: ...which it replaced by one only root can open" \
    in_container "$c" sh -c '[ "$(stat -c %a:%U /var/lib/quorbel/.quorbel.lock)" = 600:root ] && systemctl is-active -q quorbel'
  in_container "$c" systemctl stop holder >/dev/null 2>&1
  # A service killed outright (not restarted here): not running, for a user too.
  in_container "$c" systemctl kill -s KILL quorbel
  wait_for "$c" 10 sh -c '! systemctl is-active -q quorbel'
  out=$(as_user "$c" quorbelctl status 2>&1)
  status=$?
  if [[ $status -ne 0 ]]; then report ok "otheruser: quorbelctl status run by a user does not call a killed quorbeld running" </dev/null
  else report fail "otheruser: quorbelctl status run by a user does not call a killed quorbeld running" <<<"exit $status: $out"; fi

  # metricsFile in /tmp: check warns; a link planted there by a user to a
  # file of root's is not written through, and the log says why.
  in_container "$c" sh -c 'printf "root:secret\n" >/tmp/root-only && chmod 0600 /tmp/root-only'
  as_user "$c" ln -s /tmp/root-only /tmp/q.prom
  set_config "$c" metricsFile=/tmp/q.prom
  out=$(in_container "$c" quorbelctl check 2>&1)
  status=$?
  if [[ $status -eq 1 && $out == *'"/tmp" can be written by others'* ]]; then report ok "otheruser: quorbelctl check warns of a metricsFile in /tmp" </dev/null
  else report fail "otheruser: quorbelctl check warns of a metricsFile in /tmp" <<<"exit $status: $out"; fi
  in_container "$c" systemctl restart quorbel
  expect "otheruser: the metrics are not written through the planted link, and the log says so" \
    wait_for "$c" 40 sh -c 'journalctl -q -u quorbel -o cat | grep -q "is a symbolic link in \"/tmp\""'
  expect "otheruser: root's file keeps its contents" \
    in_container "$c" sh -c '[ "$(cat /tmp/root-only)" = root:secret ] && test -L /tmp/q.prom'
}

# When NAME's start grace ends, as quorbelctl status --json says, or nothing.
grace_end() {
  in_container "$1" quorbelctl status --json 2>/dev/null |
    python3 -c 'import json,sys
grace = json.load(sys.stdin).get("startGrace")
print(grace["endsAt"] if grace else "")'
}

# --- A boot into an outage: the start grace said and kept over a restart; the
# next boot told of the power-off ----------------------------------------------
part_grace() {
  local c=$1 out first second
  arm "$c" 2 60 || return
  if wait_for "$c" 40 sh -c 'journalctl -q -t quorbeld -p notice QUORBEL_EVENT=hosts-silent -o cat |
      grep -q "1 host(s) silent since the start, not counted: the start grace holds them until .*: \"silent\""'; then
    report ok "grace: the grace holding the silent host is a notice, a hosts-silent event, with its end" </dev/null
  else report fail "grace: the grace holding the silent host is a notice, a hosts-silent event, with its end" <<<"$(in_container "$c" journalctl -t quorbeld -o verbose | tail -40)"; fi
  out=$(in_container "$c" sh -c 'quorbelctl status; systemctl show -P StatusText quorbel' 2>&1)
  if [[ $out == *"Start grace: until "*"silent since the start, not counted yet: silent"* && $out == *"start grace until "*" holds 1 silent host(s)"* ]]; then
    report ok "grace: quorbelctl status and StatusText say the grace and its end" </dev/null
  else report fail "grace: quorbelctl status and StatusText say the grace and its end" <<<"$out"; fi

  # A restart within the grace goes on with the same grace.
  first=$(grace_end "$c")
  in_container "$c" systemctl restart quorbel
  if wait_for "$c" 20 sh -c 'journalctl -q -t quorbeld -p notice -o cat | grep -q "Taken over from the run before: the counts, the armed state and the history of 2 host(s)"'; then
    report ok "grace: systemctl restart takes over the counts of the run before, and says so" </dev/null
  else report fail "grace: systemctl restart takes over the counts of the run before, and says so" <<<"$(in_container "$c" journalctl -t quorbeld -o cat | tail)"; fi
  second=$(grace_end "$c")
  if [[ -n $first && $first == "$second" ]]; then report ok "grace: the restart keeps the grace's end ($first)" </dev/null
  else report fail "grace: the restart keeps the grace's end" <<<"before $first, after $second"; fi

  if container_wait_off "$c" 90; then report ok "grace: after the grace the fire powers the container off" </dev/null
  else report fail "grace: after the grace the fire powers the container off" <<<"$(in_container "$c" journalctl -t quorbeld -o cat | tail)"; return; fi
  if ! container_boot "$c" 2; then
    report fail "grace: boots again after the power-off" <"$run/$c/console-2.log"
    return
  fi
  # The service starts again at the boot, into the same outage: the checks
  # come well within its new grace, and then it is stopped.
  if wait_for "$c" 30 sh -c 'journalctl -q -b 0 -t quorbeld -p notice QUORBEL_EVENT=previous-power-off -o cat |
      grep -q "^The previous boot ended with a power-off requested by Quorbel at .*: host \"silent\" .*rule \"any\", limit 1, method 2$"'; then
    report ok "grace: the next boot's start reports the power-off Quorbel requested" </dev/null
  else report fail "grace: the next boot's start reports the power-off Quorbel requested" <<<"$(in_container "$c" journalctl -b 0 -t quorbeld -o cat | head)"; fi
  out=$(in_container "$c" quorbelctl status 2>&1)
  if [[ $out == *"Previous boot: the previous boot ended with a power-off requested by Quorbel at "*"host \"silent\""* ]]; then
    report ok "grace: quorbelctl status shows the power-off that ended the previous boot" </dev/null
  else report fail "grace: quorbelctl status shows the power-off that ended the previous boot" <<<"$out"; fi
  expect "grace: journalctl -b -1 holds the request" journal_has "$c" -b -1 QUORBEL_EVENT=shutdown-requested QUORBEL_METHOD=2
  in_container "$c" systemctl disable --now quorbel >/dev/null 2>&1
}
