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

# Help for every command, and the exit codes in the main help.
check "help lists the exit codes" 0 "Exit codes: 0 done, 1 .*2 wrong command line" k --help
for command in help info list read write i2c-read i2c-write eeprom-read eeprom-write get set load \
               apply awb-once save stream grab record script; do
  check "help: $command" 0 "^Usage: korvel $command" k "$command" --help
  check "help $command" 0 "^Usage: korvel $command" k help "$command"
done
check "options after the command" 0 "camera: connected" k info --simulate --wait 2000
check "--version" 0 "^korvel [0-9]+\.[0-9]+" k --version
check "--wait without a value" 2 "--wait needs a value" k info --wait
check "i2c address above 7 bits" 2 "above 7f: I2C addresses have 7 bits" sim i2c-write 80 1
check "sizes listed in the help" 0 "1 XGA 1024x768" k stream --help

# list: the simulated camera, and a machine without the camera.
check "list: the simulated camera" 0 "^simulated +- +high +yes +yes" sim list
check "list: none plugged in" 1 "no ZQ880 camera" env -u KORVEL_SIMULATE "$KORVEL" list
# Without any camera on USB, a command says so at once instead of waiting out --wait.
start=$(date +%s)
check "no camera: at once" 1 "no ZQ880 camera" env -u KORVEL_SIMULATE "$KORVEL" --wait 20000 info
if [ -e /dev/bus/usb ]; then
  check "no camera: well before the wait" 0 "" test $(( $(date +%s) - start )) -lt 10
else
  echo "SKIP: no /dev/bus/usb here: the at-once report cannot be timed"
fi
check "--device names no camera" 1 "no ZQ880 camera" env -u KORVEL_SIMULATE "$KORVEL" --wait 200 --device 9-9 info

# Output that cannot be written ends with exit 1 and a message.
check "stdout to /dev/full: get" 1 "writing standard output failed" bash -c '"$KORVEL" --simulate get >/dev/full'
check "stdout to /dev/full: help" 1 "writing standard output failed" bash -c '"$KORVEL" --help >/dev/full'
check "stdout to /dev/full: grab -o -" 1 "cannot write standard output" \
  bash -c '"$KORVEL" --simulate grab --size VGA -o - >/dev/full'
check "stdout into a closed pipe" 1 "" bash -c '"$KORVEL" --simulate grab --size VGA --count 5 -o - | head -c 10 >/dev/null; exit ${PIPESTATUS[0]}'

# grab: pictures read back by ffmpeg with the test picture's size, orientation and colours.
grabs=$(mktemp -d)
check "grab: raw to stdout for ffmpeg" 0 "" bash -c '"$KORVEL" --simulate grab --size VGA --count 2 -o - >"$1/raw"' _ "$grabs"
check "grab: two raw frames on stdout" 0 "^1228800$" stat -c %s "$grabs/raw"
check "grab: prints size and format" 0 "640x480 yuyv422" sim grab --size 640x480 "$grabs/f.yuv"
check "grab: numbered pictures" 0 "f-003.png: 640x480" sim grab --size VGA --count 3 "$grabs/f.png"
check "grab: the numbered files" 0 "^f-001.png f-002.png f-003.png$" bash -c 'cd "$1" && echo f-*.png' _ "$grabs"
for bad in "grab --size VGA --format yuv $grabs/x.png" "grab --size VGA $grabs/x.bmp" \
           "grab --size VGA --format png -o -" "grab --size 5 $grabs/x.png" "grab --count 0 $grabs/x.png"; do
  # shellcheck disable=SC2086
  check "usage: $bad" 2 "korvel: " sim $bad
done
if command -v ffmpeg >/dev/null && command -v ffprobe >/dev/null && command -v python3 >/dev/null; then
  # Samples: the eight bars (white yellow cyan green magenta red blue black) a quarter down,
  # and the grey ramp at a third, two thirds and nine tenths across, 56 % down.
  picture_check() {  # file width height tolerance
    local size
    size=$(ffprobe -v error -show_entries stream=width,height -of csv=p=0 "$1") || return 1
    [ "$size" = "$2,$3" ] || { echo "size $size"; return 1; }
    ffmpeg -nostdin -v error -i "$1" -f rawvideo -pix_fmt rgb24 - | python3 -c '
import sys
w, h, tol = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
d = sys.stdin.buffer.read()
def px(x, y):
    i = (y * w + x) * 3
    return d[i:i + 3]
bars = [(1,1,1), (1,1,0), (0,1,1), (0,1,0), (1,0,1), (1,0,0), (0,0,1), (0,0,0)]
ok = len(d) == w * h * 3
for k, bar in enumerate(bars):
    p = px(int((k + 0.5) * w / 8), h // 4)
    ok = ok and all((c > 255 - 60) if b else (c < 60) for c, b in zip(p, bar))
ramp = [px(int(w * f), int(h * 0.56)) for f in (0.33, 0.66, 0.9)]
ok = ok and all(max(p) - min(p) <= tol for p in ramp)
ok = ok and ramp[0][0] + 20 < ramp[1][0] and ramp[1][0] + 20 < ramp[2][0]
print("colours ok" if ok else "colours wrong: %r" % ([px(int((k + 0.5) * w / 8), h // 4) for k in range(8)] + ramp))
sys.exit(0 if ok else 1)' "$2" "$3" "$4"
  }
  for picture in "VGA f.png 640 480 2" "XGA f.jpg 1024 768 12" "1080p f.tiff 1920 1080 2" \
                 "QXGA f.jpeg 2048 1536 12"; do
    set -- $picture
    check "grab $2 at $1" 0 "$3x$4" sim grab --size "$1" "$grabs/$2"
    check "grab $2: read back by ffmpeg" 0 "colours ok" picture_check "$grabs/$2" "$3" "$4" "$5"
  done
  check "grab tif: libtiff reads it" 0 "" ffprobe -v error "$grabs/f.tiff"
  if command -v tiffinfo >/dev/null; then
    check "grab tif: tiffinfo" 0 "Image Width: 1920 Image Length: 1080" tiffinfo "$grabs/f.tiff"
  else
    echo "SKIP: tiffinfo (libtiff-tools) missing"
  fi
  check "grab raw: ffmpeg reads yuyv422" 0 "" ffmpeg -nostdin -v error -y -f rawvideo \
    -pix_fmt yuyv422 -video_size 640x480 -i "$grabs/f.yuv" "$grabs/raw.png"
  check "grab raw: the test picture" 0 "colours ok" picture_check "$grabs/raw.png" 640 480 2
else
  echo "SKIP: grab read-back needs ffmpeg, ffprobe and python3"
fi
# A full disk (a file-size limit here): an error with its reason, and no file under the final name.
for name in full.png full.jpg full.tif full.yuv; do
  check "grab into a full disk: $name" 1 "cannot (write|create) .*File too large" \
    bash -c 'ulimit -f 8; "$KORVEL" --simulate grab --size QXGA "$1/$2"' _ "$grabs" "$name"
  check "grab into a full disk: no $name" 1 "" test -e "$grabs/$name"
done
check "grab into a full disk: no temporary files" 0 "^$" bash -c 'ls "$1" | grep "\.part" || true' _ "$grabs"
rm -rf "$grabs"

# stream --count and its summary.
check "stream --count" 0 "^summary: .*completed [0-9]+, right size 10, wrong size 0, missed [0-9]+, [0-9.]+ frames/s, [0-9.]+ MB/s$" \
  sim stream --size VGA --count 10
check "stream: short frames counted" 0 "wrong size [1-9]" \
  "$KORVEL" --simulate='short-frames=every:2' stream --size VGA --count 10

# Settings in one go: each run starts the library afresh, so --verify reads them back in the same run.
settings=$(mktemp -d)
check "set a=1 b=2" 0 "^mirror 1 0$" sim set --verify gain=12 mirror=1,0 sharpness=9
check "set a=1 b=2: gain read back from the camera's registers" 0 "^gain 12$" sim set --verify gain=12 mirror=1,0
check "set: bad value refused before anything" 2 "not a valid value" sim set gain=12 mirror=3,0
printf '# settings\ngain 20\nwb 100 120\nsharpness=7\n\ntrig-setting 2 1 2 3\n' >"$settings/s.txt"
check "load" 0 "^wb 100 120$" sim load --verify "$settings/s.txt"
check "load: trigger line" 0 "^trig-setting 2 1 2 3$" sim load --verify "$settings/s.txt"
sim get >"$settings/all.txt" 2>/dev/null
check "load what get printed" 0 "^gain 0: ok$" sim load "$settings/all.txt"
printf 'gain 20\nnope 1\n' >"$settings/bad.txt"
check "load: a bad line with its number" 1 "bad.txt:2: unknown setting 'nope'" sim load "$settings/bad.txt"
check "load: nothing sent on a bad line" 1 "" bash -c '"$KORVEL" --simulate load "$1" | grep -q ok' _ "$settings/bad.txt"
check "load: missing file" 1 "cannot open the settings file" sim load "$settings/none.txt"
# A viewer parameter file: 21 little-endian words, the data folder, the BLC mode.
python3 - "$settings/p.dat" <<'PY'
import struct, sys
words = [1, 30, 40, 50, 90, 80, 100, 3, 0, 2, 4, 6, 0, 1, 0, 0, 0, 0, 0, 3, 0]
# priority gain sharp density red blue aetarget size dvi stillcount interval shutter quality
# contrast ae awb agc flickerless reserved mirror zoom
open(sys.argv[1], "wb").write(struct.pack("<21i", *words) + bytes(260) + struct.pack("<i", 1))
PY
check "apply: All Write order" 0 "^still-count 3: ok$" sim apply "$settings/p.dat"
out=$(sim apply --verify "$settings/p.dat" 2>&1)
order=$(grep -o '^[a-z-]*' <<<"$out" | head -16 | tr '\n' ' ')
check "apply: the panel's order" 0 "^still-count still-timer shutter-speed ae ae-target flickerless agc gain backlighting mirror auto-contrast awb wb dvi-resolution sharpness color-density $" echo "$order"
for expected in "gain 30" "wb 90 80" "sharpness 40" "color-density 50" "mirror 1 1" "still-count 3" "still-timer 5" "backlighting 1" "settings saved"; do
  check "apply: $expected read back" 0 "^$expected$" echo "$out"
done
check "apply: missing file" 1 "cannot read the parameter file" sim apply "$settings/none.dat"
rm -rf "$settings"

# -v, -vv, -vvv: the library's diagnostic log on standard error; none without.
check "-v: the log on standard error" 0 '^korvel_api: \[ *[0-9]+\.[0-9]{3}\] camera opened' \
  env -u KORVEL_DEBUG "$KORVEL" --simulate -v info
check "-v: no control transfer detail" 0 "" \
  bash -c '! env -u KORVEL_DEBUG "$KORVEL" --simulate -v read 1 30 2>&1 | grep -q "control transfer"'
check "-vvv: every control transfer" 0 "control transfer in request 24 wValue 0x0001 wIndex 0x0030 wLength 1: ok" \
  env -u KORVEL_DEBUG "$KORVEL" --simulate -vvv read 1 30
check "-v keeps a higher KORVEL_DEBUG" 0 "control transfer in request 24" \
  env KORVEL_DEBUG=3 "$KORVEL" --simulate -v read 1 30
check "without -v: no log" 0 "" \
  bash -c '! env -u KORVEL_DEBUG "$KORVEL" --simulate read 1 30 2>&1 | grep -q korvel_api'
check "-vvv: standard output unchanged" 0 "" \
  cmp <(sim read 1 30 2>/dev/null) <(sim -vvv read 1 30 2>/dev/null)

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
