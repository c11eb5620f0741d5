#!/usr/bin/env bash
# Peak memory of the headless agent while it uploads a 10,000,000-byte file item, against its
# peak when it runs idle, both measured with /usr/bin/time -v against the reference server on
# loopback and a private Xvfb. Prints both peaks and (upload - idle) / item size.
# Usage: bench/agent_upload_memory.sh [build-dir]   (default: build/release)
set -euo pipefail
build=${1:-build/release}
source "$(dirname "$0")/local_setup.sh"
start_display
start_server bench

# Runs the agent until its log shows $1, then stops it; prints its peak RSS in KiB.
peak_kib() {
  local marker=$1 log=$work/agent.log
  : >"$log"
  /usr/bin/time -v -o "$work/time.txt" "$agent" --headless --server "$url" \
    --token bench --poll-interval 1s 2>"$log" &
  local pid=$!
  for _ in $(seq 300); do grep -q "$marker" "$log" && break; sleep 0.1; done
  grep -q "$marker" "$log" || { echo "agent never logged: $marker" >&2; cat "$log" >&2; exit 1; }
  pkill -TERM -P "$pid" || true
  wait "$pid" || true
  awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt"
}

printf '' | xclip -selection clipboard -i
idle=$(peak_kib "Connecting to")
head -c 10000000 /dev/urandom >"$work/item.bin"
printf 'file://%s\r\n' "$work/item.bin" | xclip -selection clipboard -t text/uri-list -i
upload=$(peak_kib "uploaded local clipboard (file")
awk -v idle="$idle" -v upload="$upload" 'BEGIN {
  printf "idle peak: %d KiB\nupload peak: %d KiB\n(upload - idle) / item: %.2f (target <= 5)\n",
    idle, upload, (upload - idle) * 1024 / 10000000 }'
