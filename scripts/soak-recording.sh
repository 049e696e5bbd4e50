#!/usr/bin/env bash
# Soak test of movie recording, outside the regular run: `korvel record` on the simulated camera
# until the movie is past 2 GiB (several OpenDML segments), then the file read back by ffprobe
# and decoded to its end by ffmpeg. Prints size, frames and the result; deletes the movie.
#
#   scripts/soak-recording.sh [BUILD_DIR]        (default: build)
#   SOAK_DIR=folder     where the movie goes (default: a fresh folder under $TMPDIR or /tmp)
#   SOAK_SIZE=code      sensor size code (default 2, 640x480: the most frames per second)
#   SOAK_BYTES=n        how large the movie must grow (default 2 GiB + 128 MiB; it passes at 31/32)
#   SOAK_SCENARIO=s     the simulated camera's scenario (default rate=max: frames as fast as it
#                       can make them; rate=usb for the modelled USB 2.0 rate)
#
# The recording's byte rate is measured first with a ten-second recording, and the soak lasts
# as long as that rate needs (about a quarter of an hour flat out on two cores).
set -euo pipefail

build=${1:-build}
korvel=$build/tools/korvel/korvel
[ -x "$korvel" ] || { echo "no korvel in $build (build the korvel target)"; exit 2; }
command -v ffprobe >/dev/null && command -v ffmpeg >/dev/null || { echo "needs ffprobe and ffmpeg"; exit 2; }

size=${SOAK_SIZE:-2}
scenario=${SOAK_SCENARIO:-rate=max}
target=${SOAK_BYTES:-$(( (2048 + 128) * 1024 * 1024 ))}
folder=${SOAK_DIR:-$(mktemp -d -p "${TMPDIR:-/tmp}" korvel-soak-XXXXXX)}
mkdir -p "$folder"
movie=$folder/soak.avi
trap 'rm -f "$movie" "$folder/probe.avi"' EXIT
trap 'exit 130' INT TERM

free=$(( $(df -Pk "$folder" | awk 'NR == 2 { print $4 }') * 1024 ))
if [ "$free" -lt $(( target + target / 4 )) ]; then
  echo "not enough free space in $folder: $free bytes, need $(( target + target / 4 ))"; exit 2
fi

"$korvel" --simulate="$scenario" record --size "$size" --seconds 10 "$folder/probe.avi" >/dev/null
rate=$(( $(stat -c %s "$folder/probe.avi") / 10 ))
[ "$rate" -gt 0 ] || { echo "the probe recording wrote nothing"; exit 1; }
seconds=$(( target / rate + target / rate / 10 + 30 ))
[ "$seconds" -le 86400 ] || seconds=86400
echo "about $rate bytes/s at size code $size ($scenario): recording for $seconds s into $movie"

start=$(date +%s)
set +e
out=$("$korvel" --simulate="$scenario" record --size "$size" --seconds "$seconds" "$movie" 2>&1)
code=$?
set -e
echo "$out"
echo "korvel exit $code after $(( $(date +%s) - start )) s"

bytes=$(stat -c %s "$movie")
said=$(sed -n 's/^frames \([0-9]*\),.*/\1/p' <<<"$out")
packets=$(ffprobe -v error -count_packets -select_streams v:0 \
            -show_entries stream=nb_read_packets -of default=nw=1:nk=1 "$movie")
segments=$(grep -c AVIX < <(grep -aob AVIX "$movie") || true)
decode_start=$(date +%s)
if errors=$(ffmpeg -nostdin -v error -xerror -i "$movie" -f null - 2>&1) && [ -z "$errors" ]; then
  decoded=clean
else
  decoded="errors: $(head -3 <<<"$errors")"
fi
echo "size $bytes bytes, frames $said (korvel), $packets (ffprobe), continuation segments $segments," \
     "ffmpeg decode $decoded in $(( $(date +%s) - decode_start )) s"

if [ "$code" -eq 0 ] && [ "$bytes" -ge $(( target - target / 32 )) ] && [ "$packets" = "$said" ] \
   && [ "$decoded" = clean ]; then
  echo "result: PASS"
else
  echo "result: FAIL"; exit 1
fi
