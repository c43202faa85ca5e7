#!/usr/bin/env bash
# Sets up the machine, then builds and runs every test:
#  - all tests with AddressSanitizer + UndefinedBehaviorSanitizer,
#  - the concurrency tests again with ThreadSanitizer,
#  - each fuzzer for a bounded time,
#  - the Windows core, cross-built with MinGW-w64, and its tests under Wine.
# Each build is a preset of CMakePresets.json, in build/<preset>.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh

jobs=$(nproc)
logs=$(mktemp -d)
trap 'stop_wine; rm -rf "$logs"' EXIT

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

# Every build is warning-free with gcc and with clang; keep it so.
warnings_as_errors=ON

# Configures and builds one preset; further arguments go to the configure step.
build() {
  local preset=$1
  shift
  cmake --preset "$preset" -DQUORBEL_WARNINGS_AS_ERRORS="$warnings_as_errors" "$@" >/dev/null
  cmake --build "build/$preset" -j "$jobs"
}

# One Wine prefix for the whole Windows run, of this run alone, with its
# server kept up so that each test program starts in a fraction of a second.
# Wine's ANSI code page follows the locale: zh_CN.UTF-8 gives code page 936
# and lets file names hold Chinese. The locale is built for this run alone.
wine_started=no
start_wine() {
  mkdir -p "$logs/locale"
  localedef -i zh_CN -f UTF-8 "$logs/locale/zh_CN.UTF-8"
  export LOCPATH="$logs/locale" LANG=zh_CN.UTF-8
  export WINEPREFIX="$logs/wine" WINEDEBUG=-all
  mkdir -p "$WINEPREFIX"
  wine_started=yes
  start_display
  /usr/lib/wine/wineserver -p >/dev/null 2>&1
  /usr/lib/wine/wine64 wineboot --init >/dev/null 2>&1
  # A program that crashes gets Wine's debugger, which on a display asks in a
  # dialog what to do: nobody answers on the virtual display, and the crashed
  # program, holding its test's output, would wait for CTest's timeout.
  # Without the dialog the debugger writes the backtrace into the test's
  # output and ends the program at once.
  /usr/lib/wine/wine64 reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
}

# The Windows program's windows need an X display: a virtual one on the
# first free number from 90.
display_pid=
start_display() {
  local number=90
  while [[ -e /tmp/.X11-unix/X$number || -e /tmp/.X$number-lock ]]; do number=$((number + 1)); done
  Xvfb ":$number" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  display_pid=$!
  export DISPLAY=":$number"
  for _ in $(seq 50); do [[ -e /tmp/.X11-unix/X$number ]] && return; sleep 0.1; done
  echo "Xvfb did not start on $DISPLAY" >&2
  return 1
}

stop_wine() {
  if [[ $wine_started == yes ]]; then
    /usr/lib/wine/wineserver -k >/dev/null 2>&1 || true
    wine_started=no
  fi
  if [[ -n $display_pid ]]; then
    kill "$display_pid" 2>/dev/null || true
    display_pid=
  fi
}

# Runs ctest, its output also kept in $logs/<name>.
run_ctest() {
  local name=$1
  shift
  ctest "$@" 2>&1 | tee "$logs/$name"
  return "${PIPESTATUS[0]}"
}

# The N of ctest's "100% tests passed, 0 tests failed out of N"; a run with
# no such line ran nothing, which is a failure too.
passed_in() {
  local count
  count=$(sed -nE 's/.*tests passed, 0 tests failed out of ([0-9]+)$/\1/p' "$logs/$1")
  if [[ -z $count ]]; then
    echo "the $1 run has no passing count: did it run any test?" >&2
    return 1
  fi
  echo "$count"
}

echo "== Build and test with AddressSanitizer + UndefinedBehaviorSanitizer"
build asan
run_ctest asan --test-dir build/asan --output-on-failure -j "$jobs"
tests=$(passed_in asan)

echo "== Build and test the concurrency tests with ThreadSanitizer"
build tsan
run_ctest tsan --test-dir build/tsan --output-on-failure -j "$jobs" -L concurrency
rerun=$(passed_in tsan)

echo "== Build and run the fuzzers"
build fuzz
./fuzz/run_fuzzers.sh build/fuzz | tee "$logs/fuzz"
fuzzers=$(sed -nE 's/^fuzzers: ([0-9]+) passed, 0 failed$/\1/p' "$logs/fuzz")

echo "== Cross-build the Windows core and run its tests under Wine"
# The Linux build's test tools set up network namespaces for the Windows tests.
build mingw -DQUORBEL_LINUX_TEST_TOOLS="$PWD/build/asan/tests/support"
start_wine
run_ctest mingw --test-dir build/mingw --output-on-failure -j "$jobs"
windows=$(passed_in mingw)
stop_wine

# Any failure above has already stopped the script. The ThreadSanitizer run
# repeats tests already counted, so it is reported but not added.
echo "ThreadSanitizer: the $rerun concurrency tests passed again (counted once, above)."
echo "Windows: $windows test programs passed under Wine."
echo "all: $((tests + fuzzers + windows)) passed, 0 failed"
