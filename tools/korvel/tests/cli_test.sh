#!/usr/bin/env bash
# Runs korvel against the simulated camera and checks exit codes and output.
set -u
passed=0 failed=0
check() {  # description, expected exit code, expected output pattern (grep -E), command...
  local what=$1 code=$2 pattern=$3; shift 3
  local out rc
  out=$("$@" 2>&1); rc=$?
  if [ "$rc" -eq "$code" ] && { [ -z "$pattern" ] || grep -qE -- "$pattern" <<<"$out"; }; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL: $what (exit $rc, wanted $code)"; echo "$out" | head -5
  fi
}
k() { "$KORVEL" "$@"; }
sim() { "$KORVEL" --simulate "$@"; }

check "info" 0 "camera: connected" sim info
check "info versions" 0 "library version: 00010001" sim info
check "write a register" 0 "" sim write 1 30 5a
check "write and read in one call" 0 "" sim write 4 10 01 02 03
check "read three bytes" 0 "^00 00 00$" sim read 4 20 3
check "i2c write" 0 "" sim i2c-write 50 00 aa
check "eeprom read" 0 "^ff ff$" sim eeprom-read 2 0 2
check "no camera: bounded wait" 1 "no ZQ880 camera" env -u KORVEL_SIMULATE "$KORVEL" --wait 200 info
# Malformed input is refused with a usage message and exit code 2.
for bad in "read" "read 1" "read 1 zz" "read 100 0" "read 1 10000" "read 1 0 10000" \
           "write 1 2" "write 1 2 100" "write 1 2 0xg" "eeprom-read 3 0" "eeprom-write 0 0 1" \
           "i2c-read 80" "info extra" "frobnicate" "--wait -5 info" "--bogus info"; do
  # shellcheck disable=SC2086
  check "usage: $bad" 2 "korvel: " sim $bad
done
check "no command" 2 "usage:" k

# korvel script: a register script runs line by line, its output on standard output.
scripts=$(mktemp -d)
printf '; set bank 2\nw 1 30 3c\r\nw 3 10 1234\nr 1 30\nr 3 10' >"$scripts/ok.txt"
printf '; set bank 2\nw 1 30 003c\nw 3 10 1234\n; r 1 30\nw 1 30 003c ; output of previous command\n; r 3 10\nw 3 10 1234 ; output of previous command\n' >"$scripts/ok.out"
printf 'w 1 31 1\nW 1 30 00\nw 1 32 2\n' >"$scripts/bad.txt"
printf 'w 1 31 0001\nError: unknown command specified.\n' >"$scripts/bad.out"
check "script: runs to its end" 0 "output of previous command" sim script "$scripts/ok.txt"
check "script: output byte for byte" 0 "" cmp "$scripts/ok.out" <(sim script "$scripts/ok.txt" 2>/dev/null)
check "script: a failing command ends it" 1 "stopped at line 2 of" sim script "$scripts/bad.txt"
check "script: nothing after the error" 0 "" cmp "$scripts/bad.out" <(sim script "$scripts/bad.txt" 2>/dev/null)
check "script: missing file" 1 "cannot open the script" sim script "$scripts/missing.txt"
check "usage: script" 2 "korvel: " sim script
check "usage: script two files" 2 "korvel: " sim script "$scripts/ok.txt" "$scripts/ok.txt"
rm -rf "$scripts"

# korvel stream and grab: frames through the consumer protocol.
grabs=$(mktemp -d)
check "stream for a second" 0 "completed [0-9]+  right size [0-9]+" sim stream --size 2 --seconds 1
check "grab writes a whole frame" 0 "614400 bytes" sim grab --size 2 "$grabs/f.yuv"
check "grab file size" 0 "^614400$" stat -c %s "$grabs/f.yuv"
check "grab into a missing folder" 1 "cannot create" sim grab --size 2 "$grabs/none/f.yuv"
for bad in "stream --size 4" "stream --seconds 0" "stream extra" "grab --size 1" "grab --size x f"; do
  # shellcheck disable=SC2086
  check "usage: $bad" 2 "korvel: " sim $bad
done
rm -rf "$grabs"

# korvel record: a Motion-JPEG movie through the recording hand-off, read back by ffprobe.
movies=$(mktemp -d)
check "record four seconds" 0 "^frames [1-9][0-9]*, rate [0-9]+[.,][0-9]{2} fps, file $movies/m.avi$" \
  sim record --size 3 --seconds 4 "$movies/m.avi"
if command -v ffprobe >/dev/null; then
  probe() { ffprobe -v error -count_frames -select_streams v:0 \
              -show_entries stream=codec_name,width,height,nb_read_frames -of default=nw=1 "$1"; }
  check "record: ffprobe reads mjpeg 1920x1080" 0 "^codec_name=mjpeg$" probe "$movies/m.avi"
  check "record: 1920 wide" 0 "^width=1920$" probe "$movies/m.avi"
  check "record: 1080 high" 0 "^height=1080$" probe "$movies/m.avi"
  check "record: frames in the file" 0 "^nb_read_frames=[1-9][0-9]*$" probe "$movies/m.avi"
  check "record: ffmpeg decodes every frame" 0 "" ffmpeg -nostdin -v error -xerror -i "$movies/m.avi" -f null -
fi
check "record: the camera going ends it early" 1 "ended early: camera gone" \
  "$KORVEL" --simulate='unplug=at:4s,off:20s' record --size 2 --seconds 12 "$movies/gone.avi"
if command -v ffprobe >/dev/null; then
  check "record: the camera going leaves a readable file" 0 "^nb_read_frames=[1-9][0-9]*$" \
    probe "$movies/gone.avi"
  check "record: ... decoded to its end" 0 "" ffmpeg -nostdin -v error -xerror -i "$movies/gone.avi" -f null -
fi
mkdir "$movies/here"
check "record without a file: capture name here" 0 "file File_[0-9]{4}-[0-9]{2}-[0-9]{2}_[0-9]{6}\.avi$" \
  bash -c 'cd "$1" && "$KORVEL" --simulate record --size 1 --seconds 3' _ "$movies/here"
check "record without a file: it is there" 0 "^File_.*\.avi$" ls "$movies/here"
check "record into a missing folder" 1 "cannot create" sim record --size 2 --seconds 1 "$movies/none/m.avi"
check "record without camera" 1 "no ZQ880 camera" \
  env -u KORVEL_SIMULATE "$KORVEL" --wait 100 record --size 3 --seconds 1 "$movies/x.avi"
for bad in "record" "record --size 3" "record --seconds 1" "record --size 4 --seconds 1" \
           "record --size 3 --seconds 0" "record --size 3 --seconds 1 a b" "record --size 3 --seconds 1 --x"; do
  # shellcheck disable=SC2086
  check "usage: $bad" 2 "korvel: " sim $bad
done
rm -rf "$movies"

# Camera settings by name.
out=$(sim get 2>&1); rc=$?
if [ "$rc" -eq 0 ] && [ "$(grep -c . <<<"$out")" -eq 22 ] && grep -qx "gain 0" <<<"$out" \
   && grep -qx "wb 128 128" <<<"$out" && grep -qx "trig-setting 3 0 0 0" <<<"$out"; then
  passed=$((passed + 1))
else
  failed=$((failed + 1)); echo "FAIL: get all settings (exit $rc)"; echo "$out" | head -5
fi
check "get named settings" 0 "^still-count 1$" sim get ae still-count
check "set a setting" 0 "^gain 36: ok$" sim set gain 36
check "set two values" 0 "^mirror 1 0: ok$" sim set mirror 1 0
check "set trigger setting" 0 "^trig-setting 3 1 2 255: ok$" sim set trig-setting 3 1 2 255
check "awb-once prints red and blue" 0 "^blue [0-9]+$" sim awb-once
check "save waits for the camera" 0 "^settings saved$" sim save
check "set without camera" 1 "no ZQ880 camera" env -u KORVEL_SIMULATE "$KORVEL" --wait 100 set gain 1
for bad in "get frobnicate" "get gain nope" "set" "set nope 1" "set gain" "set gain 67" "set gain -1" \
           "set gain 1 2" "set color-density 0" "set wb 1" "set mirror 2 0" "set still-count 11" \
           "set trig-setting 4 0 0 0" "set sharpness x" "awb-once now" "save now"; do
  # shellcheck disable=SC2086
  check "usage: $bad" 2 "korvel: " sim $bad
done

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
