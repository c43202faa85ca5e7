#!/bin/sh
# Runs a test that registers quorbeld.exe as a service, in a Wine prefix of
# its own.
# Usage: windows_service_test.sh <wine64> <test.exe>
set -u
wine=$1
test_program=$2

. "$(dirname "$0")/../support/own_wine_prefix.sh"
own_wine_prefix quorbel-service-test
"$wine" "$test_program"
