#!/bin/sh
# Runs the korvel module's pytest suite with the given interpreter (Debian's /usr/bin/python3,
# which has numpy and pytest), as CTest's korvel_python_test. In sanitizer builds the module is
# instrumented, so the sanitizer's runtime must be loaded ahead of the interpreter
# (KORVEL_PYTHON_PRELOAD, the compiler's libasan or libtsan); the interpreter's own allocations
# are not ours, so leak detection is off for it. Exit 77 (a skip, with the reason printed) when
# this interpreter cannot run the suite here.
#   run_pytest.sh PYTHON TESTS_DIR [pytest arguments...]
set -u
python=$1
tests=$2
shift 2
skip() { echo "skipped: $*"; exit 77; }

"$python" -c "import numpy, pytest" 2>/dev/null \
  || skip "$python has no numpy or pytest (apt install python3-numpy python3-pytest)"

# KORVEL_PYTHON_PRELOAD: the sanitizer's runtime and the C++ runtime, separated by blanks.
if [ -n "${KORVEL_PYTHON_SANITIZE:-}" ]; then
  [ -n "${KORVEL_PYTHON_PRELOAD:-}" ] || skip "no sanitizer runtime named to preload"
  for library in $KORVEL_PYTHON_PRELOAD; do
    [ -f "$library" ] || skip "the compiler's $library was not found to preload"
  done
fi
case ${KORVEL_PYTHON_SANITIZE:-} in
  *address*)
    export LD_PRELOAD=$KORVEL_PYTHON_PRELOAD
    export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
    ;;
  *thread*)
    probe=$(LD_PRELOAD=$KORVEL_PYTHON_PRELOAD "$python" -c "import korvel._korvel" 2>&1) \
      || skip "$python cannot load a ThreadSanitizer module: $(echo "$probe" | tail -n 1)"
    export LD_PRELOAD=$KORVEL_PYTHON_PRELOAD
    ;;
esac
# -p no:cacheprovider: nothing written into the source tree.
exec "$python" -m pytest -v -p no:cacheprovider "$tests" "$@"
