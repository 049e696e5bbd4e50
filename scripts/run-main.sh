#!/usr/bin/env bash
# Builds the project and runs its main job on the simulated camera.
set -euo pipefail
cd "$(dirname "$0")/.."
[ "${KORVEL_SKIP_DEPS:-0}" = 1 ] || bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVEL_BUILD_TESTS=OFF >/dev/null
cmake --build build -j "$(nproc)"
export KORVEL_SIMULATE=1
./build/tools/korvel/korvel info
./build/tools/korvel/korvel write 1 30 5a
./build/tools/korvel/korvel read 1 30 1
