#!/bin/sh
# Installs Quorbel silently under Wine, checks what the installer left,
# installs it again over the first, uninstalls it and checks that the
# operator's config.ini and db.kdb stay.
# Usage: installer_test.sh <quorbel-setup.exe> <wine64>
set -u
installer=$1
wine=$2

fail() {
  printf 'FAIL: %s\n' "$*"
  exit 1
}

[ -f "$installer" ] || fail "no installer at $installer"
command -v "$wine" >/dev/null 2>&1 || { echo "SKIP: no Wine ($wine)"; exit 77; }

work=$(mktemp -d /tmp/quorbel-installer-test.XXXXXX) || fail "mktemp"
trap 'rm -rf "$work"' EXIT
in_windows() { printf 'Z:%s' "$1" | tr / '\\'; }
target="$work/安装目录"
windows_target=$(in_windows "$target")
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quorbel'
run_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Run'
# The data of a registry value. reg prints it in the console's code page,
# 936 in a Chinese locale.
reg_value() {
  "$wine" reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' | sed -n "s/^ *$2 *REG_[A-Z]* *//p" >"$work/value"
  if iconv -f UTF-8 -t UTF-8 "$work/value" >/dev/null 2>&1; then cat "$work/value"; else iconv -f GB18030 -t UTF-8 "$work/value"; fi
}

# /D must be last and unquoted.
"$wine" "$installer" /S "/D=$windows_target" || fail "the installer failed ($?)"
[ -f "$target/quorbel.exe" ] || fail "quorbel.exe was not installed"
[ -f "$target/uninstall.exe" ] || fail "the uninstaller was not installed"
# Without its symbols: they are only for the developers' builds.
if grep -q -a '[.]debug_info' "$target/quorbel.exe"; then fail "quorbel.exe still carries its debugging symbols"; fi
prefix=${WINEPREFIX:-$HOME/.wine}
shortcut="$prefix/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Quorbel/Quorbel.lnk"
[ -f "$shortcut" ] || fail "no Start-menu entry at $shortcut"
# Installed for every account, it starts with every account's session.
reg_value "$run_key" Quorbel | grep -q quorbel.exe || fail "no start with every session in $run_key"
[ "$(reg_value "$uninstall_key" Publisher)" = Quorbel ] || fail "the uninstall entry names no publisher"
[ "$(reg_value "$uninstall_key" InstallLocation)" = "$windows_target" ] ||
  fail "the uninstall entry does not name the folder: $(reg_value "$uninstall_key" InstallLocation)"

printf '[config]\r\nshutdownType=9\r\n' > "$target/config.ini"
printf 'hosts' > "$target/db.kdb"

# A second installation goes over the first, in its folder, whatever folder
# it is given: two would leave one without its uninstall entry.
elsewhere="$work/另一目录"
"$wine" "$installer" /S "/D=$(in_windows "$elsewhere")" || fail "the second installation failed ($?)"
[ ! -e "$elsewhere/quorbel.exe" ] || fail "the second installation went into another folder"
[ -f "$target/quorbel.exe" ] || fail "the second installation lost quorbel.exe"
[ "$(reg_value "$uninstall_key" InstallLocation)" = "$windows_target" ] || fail "the uninstall entry moved"
[ "$(cat "$target/db.kdb")" = hosts ] || fail "the second installation changed db.kdb"

# _?= runs the uninstaller in place, so the call waits for it.
"$wine" "$target/uninstall.exe" /S "_?=$windows_target" || fail "the uninstaller failed ($?)"
# Run in place, the uninstaller cannot remove itself.
[ ! -f "$target/quorbel.exe" ] || fail "quorbel.exe is still there"
[ ! -f "$shortcut" ] || fail "the Start-menu entry is still there"
if "$wine" reg query "$run_key" /v Quorbel >/dev/null 2>&1; then fail "the session still starts the program"; fi
if "$wine" reg query "$uninstall_key" >/dev/null 2>&1; then fail "the uninstall entry is still there"; fi
[ -f "$target/config.ini" ] || fail "config.ini was removed"
[ -f "$target/db.kdb" ] || fail "db.kdb was removed"
[ "$(cat "$target/db.kdb")" = hosts ] || fail "db.kdb was changed"
printf "PASS: installed into %s twice and uninstalled, keeping config.ini and db.kdb\n" "$windows_target"
