#!/usr/bin/env bash
# Soak test of unplugging, outside the regular test run: the simulated camera leaves the bus and
# comes back, again and again, while
#   - `korvel stream` runs: the stream must resume after every cycle (each resumption shows as
#     the frame counter starting afresh in its once-a-second lines);
#   - `korvel record` runs: each recording ends by itself when the camera leaves, with a movie
#     that ffprobe counts and ffmpeg decodes to its last frame;
#   - the viewer runs under a virtual X server: after every re-plug the live window's caption
#     comes back from "Live" to the two rates "Live a/b" (read with xwininfo).
# Memory must stay flat: resident size from /proc/PID/status near the start and at the end.
# Prints one line of figures per part; exits 1 when a part falls short, 2 on a wrong setup.
#
#   scripts/soak-hotplug.sh [--build DIR] [--cycles N] [--record-cycles N] [--quick]
#     --build DIR          build directory (default $KORVEL_BUILD_DIR, else build)
#     --cycles N           unplug cycles under stream and under the viewer (default 100)
#     --record-cycles N    recordings, each ended by an unplug (default 20; 5 with --quick)
#     --quick              shorter cycles, for CI
set -euo pipefail
script=$(realpath "$0")
cd "$(dirname "$script")/.."

build=${KORVEL_BUILD_DIR:-build}
cycles=100
record_cycles=
quick=0
inner=
while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$2; shift 2 ;;
    --cycles) cycles=$2; shift 2 ;;
    --record-cycles) record_cycles=$2; shift 2 ;;
    --quick) quick=1; shift ;;
    --viewer-inner) inner=viewer; shift ;;  # the viewer part, run again under xvfb-run
    *) echo "soak-hotplug: unknown argument '$1'" >&2; exit 2 ;;
  esac
done
for n in "$cycles" "${record_cycles:-0}"; do
  [[ $n =~ ^[0-9]+$ ]] && [ "$n" -le 10000 ] || { echo "soak-hotplug: cycles 0 to 10000" >&2; exit 2; }
done
[ -n "$record_cycles" ] || { [ "$quick" = 1 ] && record_cycles=5 || record_cycles=20; }

korvel=$PWD/$build/tools/korvel/korvel
halvex=$PWD/$build/viewer/halvex
[ "${build#/}" != "$build" ] && korvel=$build/tools/korvel/korvel halvex=$build/viewer/halvex

# Cycle lengths in milliseconds: the stream's and the viewer's (whose caption needs a second
# of frames to show its rates again).
stream_period=1500 stream_off=400
viewer_period=3000 viewer_off=500
[ "$quick" = 1 ] || { stream_period=2000 stream_off=500 viewer_period=3500 viewer_off=700; }

rss() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status" 2>/dev/null || echo 0; }
# Flat: at most 16 MiB or a tenth more at the end than at the start. The allocator keeps some
# freed memory after the first few cycles (its threshold for returning large blocks rises once);
# a leak grows without end and shows over the long runs.
flat() {
  local start=$1 end=$2 allowed=$(( $1 / 10 > 16384 ? $1 / 10 : 16384 ))
  [ "$end" -le $(( start + allowed )) ]
}

work=$(mktemp -d -p "${TMPDIR:-/tmp}" korvel-soak-hotplug-XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# ---- The viewer under the virtual X server (this script again, inside xvfb-run) ----
caption() { xwininfo -root -tree 2>/dev/null | grep -o '"Live[^"]*"' | head -1 | tr -d '"'; }
showing_rates() { [[ $1 =~ ^Live\ ([0-9]+\.[0-9]+)/[0-9]+\.[0-9]+$ ]] && [ "${BASH_REMATCH[1]}" != 0.00 ]; }

viewer_inner() {
  cd "$work"
  LC_ALL=C KORVEL_SIMULATE="unplug=every:${viewer_period}ms,off:${viewer_off}ms,count:$cycles;rate=10fps" \
    "$halvex" >"$work/halvex.txt" 2>&1 &
  local pid=$! resumed=0 away=0 c start end
  pids+=("$pid")
  local deadline=$(( SECONDS + 30 ))
  until showing_rates "$(caption)"; do
    [ $SECONDS -lt $deadline ] || { echo "soak viewer: no live rates within 30 s"; return 1; }
    sleep 0.2
  done
  start=$(rss "$pid")
  deadline=$(( SECONDS + cycles * viewer_period / 1000 + 15 ))
  while [ "$resumed" -lt "$cycles" ] && [ $SECONDS -lt $deadline ]; do
    c=$(caption)
    if [ "$c" = Live ]; then
      away=1
    elif [ "$away" = 1 ] && showing_rates "$c"; then
      away=0 resumed=$(( resumed + 1 ))
    fi
    sleep 0.2
  done
  end=$(rss "$pid")
  kill -TERM "$pid"
  wait "$pid" || true
  local verdict=ok
  flat "$start" "$end" || verdict="memory grew"
  [ "$resumed" -eq "$cycles" ] || verdict="missing resumptions"
  echo "soak viewer: cycles $cycles, resumptions $resumed, RSS start $start kB, end $end kB: $verdict"
  [ "$verdict" = ok ]
}

if [ "$inner" = viewer ]; then
  viewer_inner
  exit
fi

[ -x "$korvel" ] || { echo "soak-hotplug: no korvel in $build (build the korvel target)" >&2; exit 2; }
failed=0

# ---- korvel stream ----
stream_part() {
  local seconds=$(( (cycles * stream_period + stream_off) / 1000 + 3 ))
  local out=$work/stream.txt
  "$korvel" --simulate="unplug=every:${stream_period}ms,off:${stream_off}ms,count:$cycles;rate=20fps" \
    stream --size 2 --seconds "$seconds" >"$out" 2>&1 &
  local pid=$! start end code=0
  pids+=("$pid")
  sleep 1.2
  start=$(rss "$pid")
  sleep $(( seconds - 2 ))
  end=$(rss "$pid")
  wait "$pid" || code=$?
  # "  3s  completed 6  right size 31  6.0 frames/s": the frame counter drops when a stream has
  # started afresh and delivered again.
  local resumed
  resumed=$(awk '/frames\/s/ { if (seen && $3 + 0 < last) n++; last = $3 + 0; seen = 1 }
                 END { print n + 0 }' "$out")
  local verdict=ok
  flat "$start" "$end" || verdict="memory grew"
  # The summary at the end may read as one more restart; fewer than the cycles is the fault.
  [ "$resumed" -ge "$cycles" ] || verdict="missing resumptions"
  [ "$code" = 0 ] || verdict="korvel stream exit $code: $(tail -2 "$out" | tr '\n' ' ')"
  echo "soak stream: cycles $cycles, resumptions $resumed, RSS start $start kB, end $end kB: $verdict"
  [ "$verdict" = ok ]
}
stream_part || failed=1

# ---- korvel record ----
record_part() {
  if ! "$korvel" record --help >/dev/null 2>&1; then
    echo "soak record: SKIPPED, this korvel has no record command"
    return 0
  fi
  if ! command -v ffprobe >/dev/null || ! command -v ffmpeg >/dev/null; then
    echo "soak record: SKIPPED, needs ffprobe and ffmpeg"
    return 0
  fi
  local r whole=0 first=0 last=0 out movie said packets errors pid
  for (( r = 1; r <= record_cycles; r++ )); do
    out=$work/record.txt movie=$work/soak-$r.avi
    # Off long enough that the recording, asleep until its next picture, sees the camera gone.
    "$korvel" --simulate="unplug=at:2500ms,off:5s;rate=20fps" \
      record --size 2 --seconds 60 "$movie" >"$out" 2>&1 &
    pid=$!
    pids+=("$pid")
    sleep 1.5
    last=$(rss "$pid")
    [ "$r" -gt 1 ] || first=$last
    wait "$pid" || true
    said=$(sed -n 's/^frames \([0-9]*\),.*/\1/p' "$out")
    packets=$( [ -f "$movie" ] && ffprobe -v error -count_packets -select_streams v:0 \
                 -show_entries stream=nb_read_packets -of default=nw=1:nk=1 "$movie" || true)
    errors=$( [ -f "$movie" ] && ffmpeg -nostdin -v error -xerror -i "$movie" -f null - 2>&1 || echo failed)
    if grep -q 'camera gone' "$out" && [ -n "$said" ] && [ "$said" -gt 0 ] &&
       [ "$packets" = "$said" ] && [ -z "$errors" ]; then
      whole=$(( whole + 1 ))
    else
      echo "soak record: recording $r: $(tr '\n' ' ' <"$out") packets '$packets' $errors"
    fi
    rm -f "$movie"
  done
  local verdict=ok
  flat "$first" "$last" || verdict="memory grew"
  [ "$whole" -eq "$record_cycles" ] || verdict="incomplete recordings"
  echo "soak record: cycles $record_cycles, whole movies ended by the unplug $whole," \
       "RSS first $first kB, last $last kB: $verdict"
  [ "$verdict" = ok ]
}
record_part || failed=1

# ---- the viewer ----
if [ ! -x "$halvex" ]; then
  echo "soak viewer: SKIPPED, no viewer in $build"
elif ! command -v xvfb-run >/dev/null || ! command -v xwininfo >/dev/null; then
  echo "soak viewer: SKIPPED, needs xvfb-run and xwininfo"
else
  xvfb-run -a -s "-screen 0 1600x1000x24" \
    bash "$script" --viewer-inner --build "$build" --cycles "$cycles" \
      $( [ "$quick" = 1 ] && echo --quick ) || failed=1
fi

exit "$failed"
