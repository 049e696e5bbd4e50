#!/usr/bin/env bash
# Builds the project and runs its main job: the Halvex viewer on the simulated camera.
#
# With a display, the viewer opens as a user would see it and runs until its control panel is
# closed. Without one (a server, CI), it runs under a virtual X server for a few seconds: the
# screen is saved as a picture, the live window's caption (its frame rates) is printed, and the
# viewer is closed as its close box would close it. Then korvel shows the same camera from the
# command line.
set -euo pipefail
cd "$(dirname "$0")/.."
[ "${KORVEL_SKIP_DEPS:-0}" = 1 ] || bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVEL_BUILD_TESTS=OFF >/dev/null
cmake --build build -j "$(nproc)"

halvex=$PWD/build/viewer/halvex
korvel=$PWD/build/tools/korvel/korvel
export KORVEL_SIMULATE=1

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ "${KORVEL_HEADLESS:-0}" != 1 ]; then
  "$halvex"
else
  seconds=${KORVEL_MAIN_SECONDS:-6}
  shot=$PWD/build/halvex-screen.png
  # The viewer keeps its parameter file in the directory it starts in.
  workdir=$(mktemp -d)
  trap 'rm -rf "$workdir"' EXIT
  export HALVEX_BIN=$halvex HALVEX_SHOT=$shot HALVEX_SECONDS=$seconds
  (cd "$workdir" && xvfb-run -a -s "-screen 0 1600x1000x24" bash -c '
    "$HALVEX_BIN" & pid=$!
    sleep "$HALVEX_SECONDS"
    import -window root "$HALVEX_SHOT"
    echo "Live window caption: $(xwininfo -root -tree | grep -o "\"Live[^\"]*\"" | head -1)"
    echo "Control panel: $(xwininfo -root -tree | grep -o "\"ZQ880 Control Panel\"" | head -1)"
    kill -TERM "$pid"
    wait "$pid"
    echo "halvex closed cleanly (exit $?)"')
  echo "Screen saved to $shot"
  echo "Parameter file written: $(stat -c %s "$workdir/Korvel_Viewer.dat") bytes"
fi

# The same camera from the command line: a register round trip as one register script (each
# korvel run starts the library afresh), every setting read back, three seconds of streaming.
"$korvel" --simulate info
demo=$(mktemp)
printf '; register round trip\nw 4 100 5a\nr 4 100\n' >"$demo"
"$korvel" --simulate script "$demo"
rm -f "$demo"
"$korvel" --simulate get
"$korvel" --simulate stream --size 3 --seconds 3
