#!/usr/bin/env bash
# Sets up the machine, then builds and runs every test:
#  - all tests with AddressSanitizer + UndefinedBehaviorSanitizer,
#  - the concurrency tests again with ThreadSanitizer,
#  - each fuzzer for a bounded time.
# Each build is a preset of CMakePresets.json, in build/<preset>.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh

jobs=$(nproc)
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

# Every build is warning-free with gcc and with clang; keep it so.
warnings_as_errors=ON

# Configures and builds one preset.
build() {
  cmake --preset "$1" -DQUORBEL_WARNINGS_AS_ERRORS="$warnings_as_errors" >/dev/null
  cmake --build "build/$1" -j "$jobs"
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

# Any failure above has already stopped the script. The ThreadSanitizer run
# repeats tests already counted, so it is reported but not added.
echo "ThreadSanitizer: the $rerun concurrency tests passed again (counted once, above)."
echo "all: $((tests + fuzzers)) passed, 0 failed"
