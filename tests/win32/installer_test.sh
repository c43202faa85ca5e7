#!/bin/sh
# Installs Quorbel silently under Wine, checks what the installer left,
# uninstalls it and checks that the operator's config.ini and db.kdb stay.
# Usage: installer_test.sh <quorbel-setup.exe> <wine64>
set -u
installer=$1
wine=$2

fail() { echo "FAIL: $*"; exit 1; }

[ -f "$installer" ] || fail "no installer at $installer"
command -v "$wine" >/dev/null 2>&1 || { echo "SKIP: no Wine ($wine)"; exit 77; }

work=$(mktemp -d /tmp/quorbel-installer-test.XXXXXX) || fail "mktemp"
trap 'rm -rf "$work"' EXIT
target="$work/安装目录"
windows_target="Z:$(printf '%s' "$target" | tr / '\\')"

# /D must be last and unquoted.
"$wine" "$installer" /S "/D=$windows_target" || fail "the installer failed ($?)"
[ -f "$target/quorbel.exe" ] || fail "quorbel.exe was not installed"
[ -f "$target/uninstall.exe" ] || fail "the uninstaller was not installed"
prefix=${WINEPREFIX:-$HOME/.wine}
shortcut="$prefix/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Quorbel/Quorbel.lnk"
[ -f "$shortcut" ] || fail "no Start-menu entry at $shortcut"
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
"$wine" reg query "$run_key" /v Quorbel 2>/dev/null | grep -q quorbel.exe || fail "no start with the session"

printf '[config]\r\nshutdownType=9\r\n' > "$target/config.ini"
printf 'hosts' > "$target/db.kdb"

# _?= runs the uninstaller in place, so the call waits for it.
"$wine" "$target/uninstall.exe" /S "_?=$windows_target" || fail "the uninstaller failed ($?)"
# Run in place, the uninstaller cannot remove itself.
[ ! -f "$target/quorbel.exe" ] || fail "quorbel.exe is still there"
[ ! -f "$shortcut" ] || fail "the Start-menu entry is still there"
if "$wine" reg query "$run_key" /v Quorbel >/dev/null 2>&1; then fail "the session still starts the program"; fi
[ -f "$target/config.ini" ] || fail "config.ini was removed"
[ -f "$target/db.kdb" ] || fail "db.kdb was removed"
[ "$(cat "$target/db.kdb")" = hosts ] || fail "db.kdb was changed"
printf "PASS: installed into %s and uninstalled, keeping config.ini and db.kdb\n" "$windows_target"
