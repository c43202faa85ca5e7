# Sourced by the Windows tests that register services (sh). own_wine_prefix
# makes them a Wine prefix of their own: the services registered there are
# no other test's business, and the prefix's manager is one started after
# the prefix was made (the manager of the session that makes a prefix does
# not start services registered later).
#
# own_wine_prefix NAME, with $wine naming wine64: makes the folder $work
# (/tmp/NAME.XXXXXX) and the prefix $work/wine, exported as WINEPREFIX; at
# exit that prefix's server alone is stopped and $work removed. It sets
# $wineserver. Without Wine the test is skipped (exit 77); a prefix that
# cannot be made fails it.
own_wine_prefix() {
  command -v "$wine" >/dev/null 2>&1 || { echo "SKIP: no Wine ($wine)"; exit 77; }
  wineserver=$(dirname "$wine")/wineserver
  [ -x "$wineserver" ] || { echo "SKIP: no wineserver beside $wine"; exit 77; }
  work=$(mktemp -d "/tmp/$1.XXXXXX") || { echo "FAIL: cannot make a folder in /tmp"; exit 1; }
  export WINEPREFIX="$work/wine"
  mkdir -p "$WINEPREFIX"
  trap own_wine_prefix_cleanup EXIT
  "$wine" wineboot --init >/dev/null 2>&1 || { echo "FAIL: cannot make a Wine prefix"; exit 1; }
  "$wineserver" -w >/dev/null 2>&1
}

own_wine_prefix_cleanup() {
  "$wineserver" -k >/dev/null 2>&1
  "$wineserver" -w >/dev/null 2>&1
  rm -rf "$work"
}
