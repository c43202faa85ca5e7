#!/usr/bin/env bash
# Sets up the machine, then builds and runs every test, in stages:
#  asan     all tests with AddressSanitizer + UndefinedBehaviorSanitizer,
#  tsan     the concurrency tests again with ThreadSanitizer,
#  fuzz     each fuzzer for a bounded time,
#  windows  the Windows core, cross-built with MinGW-w64, its tests under Wine,
#  system   a booted Debian 12 container with the service package installed.
# Each build is a preset of CMakePresets.json, in build/<preset>, and builds
# only what its stage runs; every compile goes through ccache.
#
# Usage: scripts/test.sh [--only STAGE[,STAGE...]]
# Without --only every stage runs, as CI does. Each stage prints its time;
# the last lines are the times, the compiler cache's hits and the count.
set -euo pipefail
cd "$(dirname "$0")/.."

all_stages=(asan tsan fuzz windows system)
usage() {
  echo "usage: $0 [--only STAGE[,STAGE...]]   stages: ${all_stages[*]}" >&2
  exit 2
}
selected=("${all_stages[@]}")
while (($#)); do
  case $1 in
    --only)
      (($# >= 2)) || usage
      IFS=, read -r -a selected <<<"$2"
      shift 2
      ;;
    --only=*)
      IFS=, read -r -a selected <<<"${1#--only=}"
      shift
      ;;
    -h | --help) usage ;;
    *)
      echo "unknown argument: $1" >&2
      usage
      ;;
  esac
done
((${#selected[@]})) || usage
for stage in "${selected[@]}"; do
  [[ " ${all_stages[*]} " == *" $stage "* ]] || {
    echo "unknown stage: $stage" >&2
    usage
  }
done
wanted() { [[ " ${selected[*]} " == *" $1 "* ]]; }

./scripts/setup.sh

jobs=$(nproc)
logs=$(mktemp -d)
trap 'report_failed_stage; stop_wine; rm -rf "$logs"' EXIT

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

# Every build is warning-free with gcc and with clang; keep it so.
warnings_as_errors=ON

# Configures one preset and builds the given targets of it:
# build PRESET "TARGET..." [CONFIGURE-ARGUMENT...]
build() {
  local preset=$1 targets=$2
  shift 2
  cmake --preset "$preset" -DQUORBEL_WARNINGS_AS_ERRORS="$warnings_as_errors" "$@" >/dev/null
  # shellcheck disable=SC2086 # one word a target
  cmake --build "build/$preset" -j "$jobs" --target $targets
}

# The compiler cache's counters, to tell this run's hits from earlier ones.
cache_counters() {
  command -v ccache >/dev/null || return 0
  ccache --print-stats 2>/dev/null |
    awk '$1 ~ /^(direct_cache_hit|preprocessed_cache_hit|cache_miss)$/ { print $1, $2 }'
}
cache_report() {
  command -v ccache >/dev/null || {
    echo "compiler cache: ccache is not installed"
    return
  }
  local before=$1 after
  after=$(cache_counters)
  awk -v before="$before" -v after="$after" 'BEGIN {
    n = split(before, words, /[ \n]/); for (i = 1; i < n; i += 2) start[words[i]] = words[i + 1]
    n = split(after, words, /[ \n]/); for (i = 1; i < n; i += 2) end[words[i]] = words[i + 1]
    hits = end["direct_cache_hit"] - start["direct_cache_hit"] + end["preprocessed_cache_hit"] - start["preprocessed_cache_hit"]
    misses = end["cache_miss"] - start["cache_miss"]
    if (hits + misses == 0) print "compiler cache: nothing compiled"
    else printf "compiler cache: %d of %d compiles were hits (%.0f%%)\n", hits, hits + misses, 100 * hits / (hits + misses)
  }'
}

# Runs one stage, timed: stage NAME TITLE
stage_times=()
current_stage=
report_failed_stage() {
  [[ -n $current_stage ]] || return 0
  read -r name started <<<"$current_stage"
  echo "-- stage $name failed after $((SECONDS - started)) s" >&2
}
stage() {
  local name=$1 title=$2 started
  wanted "$name" || return 0
  echo "== $title"
  started=$SECONDS
  current_stage="$name $started"
  "stage_$name"
  current_stage=
  stage_times+=("$name $((SECONDS - started))")
  echo "-- stage $name: $((SECONDS - started)) s"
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

tests=0
fuzzers=0
windows=0
checks=0
rerun=
system_result=

stage_asan() {
  build asan all
  run_ctest asan --test-dir build/asan --output-on-failure -j "$jobs"
  tests=$(passed_in asan)
}

stage_tsan() {
  build tsan quorbel_concurrency_tests
  run_ctest tsan --test-dir build/tsan --output-on-failure -j "$jobs" -L concurrency
  rerun=$(passed_in tsan)
}

stage_fuzz() {
  build fuzz quorbel_fuzzers
  ./fuzz/run_fuzzers.sh build/fuzz | tee "$logs/fuzz"
  fuzzers=$(sed -nE 's/^fuzzers: ([0-9]+) passed, 0 failed$/\1/p' "$logs/fuzz")
}

stage_windows() {
  # The Linux build's test tools set up network namespaces for the Windows
  # tests; the rest of the Windows build is the core, the program, their
  # tests and the installer, all of which this stage runs.
  build asan windows_network_runner
  build mingw all -DQUORBEL_LINUX_TEST_TOOLS="$PWD/build/asan/tests/support"
  start_wine
  run_ctest mingw --test-dir build/mingw --output-on-failure -j "$jobs"
  windows=$(passed_in mingw)
  stop_wine
}

stage_system() {
  local code
  set +e
  tests/system/run.sh "$PWD/build" 2>&1 | tee "$logs/system"
  code=${PIPESTATUS[0]}
  set -e
  if ((code == 77)); then
    system_result="skipped (the bench said why above)"
    return 0
  fi
  ((code == 0)) || return "$code"
  checks=$(sed -nE 's/^system: ([0-9]+) checks passed, 0 failed( .*)?$/\1/p' "$logs/system")
  [[ -n $checks ]] || {
    echo "the system bench printed no passing count" >&2
    return 1
  }
  system_result="$checks checks passed in a booted container"
}

counters_before=$(cache_counters)
started_all=$SECONDS
stage asan "Build and test with AddressSanitizer + UndefinedBehaviorSanitizer"
stage tsan "Build and test the concurrency tests with ThreadSanitizer"
stage fuzz "Build and run the fuzzers"
stage windows "Cross-build the Windows core and run its tests under Wine"
stage system "Boot a Debian 12 container, install the service package and test it there"

# Any failure above has already stopped the script. The ThreadSanitizer run
# repeats tests the AddressSanitizer run counted, so it is reported but not
# added, unless that run was left out.
if [[ -n $rerun ]]; then
  if wanted asan; then
    echo "ThreadSanitizer: the $rerun concurrency tests passed again (counted once, above)."
  else
    echo "ThreadSanitizer: the $rerun concurrency tests passed."
    tests=$rerun
  fi
fi
wanted windows && echo "Windows: $windows test programs passed under Wine."
[[ -z $system_result ]] || echo "System: $system_result."
for entry in "${stage_times[@]}"; do
  read -r name seconds <<<"$entry"
  printf 'time: %-8s %4d s\n' "$name" "$seconds"
done
printf 'time: %-8s %4d s\n' total "$((SECONDS - started_all))"
cache_report "$counters_before"
echo "all: $((tests + fuzzers + windows + checks)) passed, 0 failed"
