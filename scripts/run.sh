#!/usr/bin/env bash
# Sets up the machine, builds Quorbel with optimisation and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh

cmake --preset release >/dev/null
cmake --build build/release -j "$(nproc)"

program=build/release/app/quorbel
if [[ -n "${DISPLAY:-}" || -n "${WAYLAND_DISPLAY:-}" ]]; then
  exec "$program" "$@"
fi
# No desktop here: the program still monitors, on a virtual display.
echo "No display found (DISPLAY/WAYLAND_DISPLAY unset): starting Quorbel on a virtual X display (Xvfb)."
exec xvfb-run -a -s "-screen 0 1024x768x24" "$program" "$@"
