#!/bin/sh
# Runs a test that registers quorbeld.exe as a service in a Wine prefix of
# its own: the service is then no other test's business, and the prefix's
# manager is one started after the prefix was made (the manager of the
# session that makes a prefix does not start services registered later).
# Usage: windows_service_test.sh <wine64> <test.exe>
set -u
wine=$1
test_program=$2

command -v "$wine" >/dev/null 2>&1 || { echo "SKIP: no Wine ($wine)"; exit 77; }
wineserver=$(dirname "$wine")/wineserver
[ -x "$wineserver" ] || { echo "SKIP: no wineserver beside $wine"; exit 77; }

work=$(mktemp -d /tmp/quorbel-service-test.XXXXXX) || exit 1
export WINEPREFIX="$work/wine"
mkdir -p "$WINEPREFIX"
# Only this prefix's server is ever stopped.
cleanup() {
  "$wineserver" -k >/dev/null 2>&1
  "$wineserver" -w >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT

"$wine" wineboot --init >/dev/null 2>&1 || { echo "FAIL: cannot make a Wine prefix"; exit 1; }
"$wineserver" -w >/dev/null 2>&1
"$wine" "$test_program"
