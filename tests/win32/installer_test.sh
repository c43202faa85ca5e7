#!/bin/sh
# Installs Quorbel silently under Wine, in a Wine prefix of the test's own,
# checks what the installer left, installs it again over the first,
# uninstalls it and checks that the operator's config.ini and db.kdb stay;
# with the service component, checks that the service runs and goes with the
# uninstaller, which leaves alone a service that is not its own.
#
# The service that runs is given --dry-run, and it runs on nothing: the
# prefix is the test's own and fresh, the service's folder in it holds no
# host list, and the test checks that the service reports a dry run and no
# host. With no host nothing is probed, and no shutdown is ever asked for.
#
# Wine makes every file's owner up from its Unix owner, so the service, run
# elevated, refuses a state directory that is there before it starts (one
# only the administrators can change, on Windows). Each start of the service
# here finds none there: the installer's /SERVICE=<options> name a new one,
# or the test removes the last one while no service runs.
# Usage: installer_test.sh <quorbel-setup.exe> <wine64>
set -u
installer=$1
wine=$2

fail() {
  printf 'FAIL: %s\n' "$*"
  exit 1
}

[ -f "$installer" ] || fail "no installer at $installer"
. "$(dirname "$0")/../support/own_wine_prefix.sh"
own_wine_prefix quorbel-installer-test

in_windows() { printf 'Z:%s' "$1" | tr / '\\'; }
target="$work/安装目录"
windows_target=$(in_windows "$target")
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quorbel'
run_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Run'
service_key='HKLM\SYSTEM\CurrentControlSet\Services\Quorbel'
service_folder="$WINEPREFIX/drive_c/ProgramData/Quorbel"
# The service's options for the n-th state directory.
service_options() { printf -- '--dry-run --state-dir=C:\\ProgramData\\QuorbelState%s' "$1"; }
# The data of a registry value. reg prints it in the console's code page,
# 936 in a Chinese locale.
reg_value() {
  "$wine" reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' | sed -n "s/^ *$2 *REG_[A-Z]* *//p" >"$work/value"
  if iconv -f UTF-8 -t UTF-8 "$work/value" >/dev/null 2>&1; then cat "$work/value"; else iconv -f GB18030 -t UTF-8 "$work/value"; fi
}
service_registered() { "$wine" reg query "$service_key" >/dev/null 2>&1; }
# The installer's record of what quorbeld.exe said, in UTF-16.
service_record() { iconv -f UTF-16 -t UTF-8 "$1/service-setup.log" 2>/dev/null | tr -d '\r'; }
# The service runs, in a dry run, with no host, on the n-th state directory:
# as quorbelctl status shows it.
check_service_runs() {
  [ "$(reg_value "$service_key" ImagePath)" = "$windows_target\\quorbeld.exe $(service_options "$2")" ] ||
    fail "$1: the service does not run the installed quorbeld.exe as asked: $(reg_value "$service_key" ImagePath)"
  [ ! -e "$service_folder/db.kdb" ] || fail "the service's folder holds a host list: the service must run on none here"
  "$wine" "$target/quorbelctl.exe" --state-dir "C:\\ProgramData\\QuorbelState$2" status >"$work/status" 2>&1
  code=$?
  tr -d '\r' <"$work/status" >"$work/status.txt"
  [ "$code" = 0 ] || fail "$1: quorbelctl status says the service does not run ($code): $(cat "$work/status.txt")"
  grep -q '^quorbeld (pid [0-9]*) running since .*, dry run: no shutdown is ever requested$' "$work/status.txt" ||
    fail "$1: quorbelctl status shows no service running in a dry run: $(cat "$work/status.txt")"
  # The host table: its heading, then no row.
  sed -n '/^NAME /{n;p;}' "$work/status.txt" | grep -q '^$' ||
    fail "$1: the service reports hosts: $(cat "$work/status.txt")"
}

# /D must be last and unquoted.
# The options unquoted: a quoted one would hide /SERVICE= in its quotes.
"$wine" "$installer" /S /SERVICE=$(service_options 1) "/D=$windows_target" || fail "the installer failed ($?)"
for program in quorbel.exe quorbeld.exe quorbelctl.exe uninstall.exe; do
  [ -f "$target/$program" ] || fail "$program was not installed"
done
# Without their symbols: they are only for the developers' builds.
for program in quorbel.exe quorbeld.exe quorbelctl.exe; do
  if grep -q -a '[.]debug_info' "$target/$program"; then fail "$program still carries its debugging symbols"; fi
done
shortcut="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Quorbel/Quorbel.lnk"
[ -f "$shortcut" ] || fail "no Start-menu entry at $shortcut"
# Installed for every account, it starts with every account's session.
reg_value "$run_key" Quorbel | grep -q quorbel.exe || fail "no start with every session in $run_key"
[ "$(reg_value "$uninstall_key" Publisher)" = Quorbel ] || fail "the uninstall entry names no publisher"
[ "$(reg_value "$uninstall_key" InstallLocation)" = "$windows_target" ] ||
  fail "the uninstall entry does not name the folder: $(reg_value "$uninstall_key" InstallLocation)"
# The service: the installed quorbeld.exe, started with the system, running.
[ "$(reg_value "$service_key" Start)" = 0x2 ] || fail "the service does not start with the system"
check_service_runs "installed" 1
service_record "$target" | grep -q '^exit code 0$' || fail "the installer kept no record: $(service_record "$target")"

printf '[config]\r\nshutdownType=9\r\n' > "$target/config.ini"
printf 'hosts' > "$target/db.kdb"

# A second installation goes over the first, in its folder, whatever folder
# it is given: two would leave one without its uninstall entry. The running
# service is replaced with the new quorbeld.exe and the options given.
elsewhere="$work/另一目录"
"$wine" "$installer" /S /SERVICE=$(service_options 2) "/D=$(in_windows "$elsewhere")" ||
  fail "the second installation failed ($?)"
[ ! -e "$elsewhere/quorbel.exe" ] || fail "the second installation went into another folder"
[ -f "$target/quorbel.exe" ] || fail "the second installation lost quorbel.exe"
[ "$(reg_value "$uninstall_key" InstallLocation)" = "$windows_target" ] || fail "the uninstall entry moved"
[ "$(cat "$target/db.kdb")" = hosts ] || fail "the second installation changed db.kdb"
check_service_runs "installed over" 2

# One more, without a word of the service: it stays, with its options.
"$wine" sc stop Quorbel >/dev/null 2>&1
for _ in $(seq 60); do
  "$wine" sc query Quorbel 2>/dev/null | grep -q STOPPED && break
  sleep 1
done
rm -rf "$WINEPREFIX/drive_c/ProgramData/QuorbelState2"
"$wine" "$installer" /S || fail "the third installation failed ($?)"
check_service_runs "installed over again" 2

# _?= runs the uninstaller in place, so the call waits for it.
"$wine" "$target/uninstall.exe" /S "_?=$windows_target" || fail "the uninstaller failed ($?)"
# Run in place, the uninstaller cannot remove itself.
for program in quorbel.exe quorbeld.exe quorbelctl.exe service-setup.log; do
  [ ! -f "$target/$program" ] || fail "$program is still there"
done
if service_registered; then fail "the service is still registered"; fi
[ ! -f "$shortcut" ] || fail "the Start-menu entry is still there"
if "$wine" reg query "$run_key" /v Quorbel >/dev/null 2>&1; then fail "the session still starts the program"; fi
if "$wine" reg query "$uninstall_key" >/dev/null 2>&1; then fail "the uninstall entry is still there"; fi
[ -f "$target/config.ini" ] || fail "config.ini was removed"
[ -f "$target/db.kdb" ] || fail "db.kdb was removed"
[ "$(cat "$target/db.kdb")" = hosts ] || fail "db.kdb was changed"
[ -d "$service_folder" ] || fail "the service's folder was removed"

# Without the component, no service; and a service of another folder is not
# the uninstaller's to remove. It is only registered, never started.
"$wine" "$installer" /S "/D=$windows_target" || fail "the installation without the service failed ($?)"
if service_registered; then fail "the service was registered without being asked for"; fi
foreign='C:\Other\quorbeld.exe'
"$wine" sc create Quorbel binPath= "$foreign" start= demand >/dev/null 2>&1 || fail "cannot register a service of another folder"
"$wine" "$target/uninstall.exe" /S "_?=$windows_target" || fail "the uninstaller failed beside another service ($?)"
[ "$(reg_value "$service_key" ImagePath)" = "$foreign" ] || fail "the uninstaller removed or changed a service not its own"
"$wine" sc delete Quorbel >/dev/null 2>&1

# A service that cannot run (a file where its state directory goes) leaves
# the program installed, a record of why, and an exit code that says so.
# Into the default folder, "Program Files": the service's command line
# quotes it.
printf 'not a folder' >"$WINEPREFIX/drive_c/ProgramData/QuorbelState3"
default_target="$WINEPREFIX/drive_c/Program Files/Quorbel"
"$wine" "$installer" /S /SERVICE=$(service_options 3)
code=$?
[ "$code" = 3 ] || fail "a service that does not run gave the installer's exit code $code, not 3"
[ -f "$default_target/quorbel.exe" ] || fail "the program was not installed beside a failed service"
[ "$(reg_value "$service_key" ImagePath)" = "\"C:\\Program Files\\Quorbel\\quorbeld.exe\" $(service_options 3)" ] ||
  fail "the service was not registered with its program quoted: $(reg_value "$service_key" ImagePath)"
service_record "$default_target" | grep -q '^exit code 1$' ||
  fail "no record of the failed service: $(service_record "$default_target")"
service_record "$default_target" | grep -q 'quorbeld: the service is registered but stopped at its start' ||
  fail "the record does not say why: $(service_record "$default_target")"
# Started as the system starts it: it runs a copy of itself on the folder,
# with a space in its name, and returns at once.
"$wine" "$default_target/uninstall.exe" /S || fail "the uninstaller failed after a failed service ($?)"
for _ in $(seq 60); do
  [ -e "$default_target/quorbel.exe" ] || break
  sleep 1
done
[ ! -e "$default_target/quorbel.exe" ] || fail "the uninstaller did not end within a minute"
if service_registered; then fail "the uninstaller left the service that did not run"; fi
# What quorbeld.exe says reaches the record whole, in any language: here its
# refusal of an option named in Chinese, which the ANSI code page would
# garble if read in it.
"$wine" "$installer" /S /SERVICE=--dry-run --未知选项
code=$?
[ "$code" = 3 ] || fail "a refused service option gave the installer's exit code $code, not 3"
service_record "$default_target" | grep -q '^quorbeld: unknown option "--未知选项"$' ||
  fail "the record does not give quorbeld's words whole: $(service_record "$default_target")"
"$wine" "$default_target/uninstall.exe" /S || fail "the uninstaller failed after a refused option ($?)"
for _ in $(seq 60); do
  [ -e "$default_target/quorbel.exe" ] || break
  sleep 1
done
printf "PASS: installed into %s with and without the service, over itself, and uninstalled, keeping config.ini and db.kdb\n" \
  "$windows_target"
