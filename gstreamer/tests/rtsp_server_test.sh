#!/usr/bin/env bash
# korvel-rtsp-server on the simulated camera, on 127.0.0.1 only, every step bounded in time:
# frames of the right size to two clients at once (ffmpeg), one leaving while the other goes on,
# H.264 and MJPEG, a wrong password refused, bad options and credentials files refused with
# exit 2, SIGTERM ending it with exit 0.
#   rtsp_server_test.sh SERVER
set -uo pipefail
server=$1
command -v ffmpeg >/dev/null && command -v ffprobe >/dev/null \
  || { echo "skipped: ffmpeg/ffprobe missing (bash scripts/install-deps.sh)"; exit 77; }
export KORVEL_SIMULATE=1
scratch=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null; done
  rm -rf "$scratch"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
ok() { echo "ok: $*"; }

# Starts the server with the options given; sets $pid and $url (the address it printed).
start() {
  local out=$scratch/server.$RANDOM
  "$server" --port 0 "$@" >"$out" 2>"$out.err" &
  pid=$!
  pids+=("$pid")
  url=
  for _ in $(seq 100); do
    url=$(grep -o 'rtsp://[^ ]*' "$out" 2>/dev/null) && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$url" ] || { cat "$out" "$out.err"; return 1; }
}

# Ends the server with SIGTERM; true when it exits 0 within 10 s.
stop() {
  kill -TERM "$pid"
  for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then kill -KILL "$pid"; wait "$pid"; return 1; fi
  wait "$pid"
}

# "WIDTHxHEIGHT" of the first video stream at a URL.
probe_size() {
  timeout 20 ffprobe -v error -rtsp_transport tcp -select_streams v:0 \
    -show_entries stream=width,height -of csv=p=0:s=x "$1"
}

# Decodes N frames from a URL; true when all came.
decode() {
  local frames
  frames=$(timeout "$3" ffmpeg -nostdin -v error -rtsp_transport tcp -i "$1" -frames:v "$2" \
             -f framecrc - 2>/dev/null | grep -vc '^#')
  [ "$frames" -ge "$2" ]
}

# --- bad command lines and credentials files: exit 2, nothing served ---
printf 'viewer:secret\n' >"$scratch/open.auth"; chmod 644 "$scratch/open.auth"
printf 'no colon here\n' >"$scratch/bad.auth"; chmod 600 "$scratch/bad.auth"
mkfifo "$scratch/fifo.auth"; chmod 600 "$scratch/fifo.auth"
while IFS= read -r args; do
  eval "set -- $args"
  timeout 10 "$server" "$@" >/dev/null 2>"$scratch/err"
  code=$?
  [ "$code" -eq 2 ] && ok "refused ($code): $args: $(head -n1 "$scratch/err")" \
    || fail "$args: exit $code"
done <<EOF_CASES
--port 70000
--size 800x600
--codec vp9
--codec mjpeg --size 2048x1536
--bitrate 5
--path 'no/slash'
--path '/a b'
--address not-an-address
--device '1-1;rm'
--auth-file $scratch/missing.auth
--auth-file $scratch/open.auth
--auth-file $scratch/bad.auth
--auth-file $scratch/fifo.auth
--auth-file $scratch
--no-such-option
EOF_CASES

# --- H.264: two clients at once, one leaves, the other goes on ---
if start --size 640x480; then
  size=$(probe_size "$url")
  [ "$size" = 640x480 ] && ok "H.264 640x480 served" || fail "H.264 size '$size'"
  decode "$url" 150 60 & long=$!
  sleep 1
  decode "$url" 10 30 && ok "a second client decoded 10 frames and left" \
    || fail "the second client got no frames"
  wait "$long" && ok "the first client decoded 150 frames while the second came and went" \
    || fail "the first client stopped"
  decode "$url" 5 30 && ok "a new client after both left" || fail "no frames for a new client"
  stop && ok "SIGTERM: exit 0" || fail "SIGTERM did not end the server cleanly"
else
  fail "the H.264 server did not start"
fi

# --- MJPEG at 1920x1080 ---
if start --codec mjpeg --size 1920x1080; then
  size=$(probe_size "$url")
  [ "$size" = 1920x1080 ] && ok "MJPEG 1920x1080 served" || fail "MJPEG size '$size'"
  decode "$url" 5 30 && ok "MJPEG frames decoded" || fail "no MJPEG frames"
  stop || fail "the MJPEG server did not end cleanly"
else
  fail "the MJPEG server did not start"
fi

# --- authentication ---
printf 'viewer:s3cret pass\n' >"$scratch/good.auth"; chmod 600 "$scratch/good.auth"
if start --size 640x480 --auth-file "$scratch/good.auth"; then
  hostpath=${url#rtsp://}
  [ -z "$(probe_size "$url")" ] && ok "no password: refused" || fail "served without a password"
  [ -z "$(probe_size "rtsp://viewer:wrong@$hostpath")" ] && ok "wrong password: refused" \
    || fail "served with a wrong password"
  size=$(probe_size "rtsp://viewer:s3cret%20pass@$hostpath")
  [ "$size" = 640x480 ] && ok "right password: served" || fail "right password: '$size'"
  stop || fail "the protected server did not end cleanly"
else
  fail "the protected server did not start"
fi

if [ "$failures" -ne 0 ]; then
  for f in "$scratch"/server.*.err; do [ -s "$f" ] && { echo "--- $f"; head -n 60 "$f"; }; done
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed"
