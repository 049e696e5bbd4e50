#!/usr/bin/env bash
# Builds the project and runs its main job on the simulated camera.
set -euo pipefail
cd "$(dirname "$0")/.."
[ "${KORVEL_SKIP_DEPS:-0}" = 1 ] || bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVEL_BUILD_TESTS=OFF >/dev/null
cmake --build build -j "$(nproc)"
# Each korvel run starts the library afresh, so the register round trip runs as one register
# script: write a byte, read it back.
korvel=./build/tools/korvel/korvel
"$korvel" --simulate info
demo=$(mktemp)
trap 'rm -f "$demo"' EXIT
printf '; register round trip\nw 4 100 5a\nr 4 100\n' >"$demo"
"$korvel" --simulate script "$demo"
"$korvel" --simulate get
"$korvel" --simulate stream --size 3 --seconds 3
