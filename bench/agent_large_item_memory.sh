#!/usr/bin/env bash
# What clipboard items far above the 10,000,000-byte limit cost the headless agent, measured
# against the reference server on loopback and a private Xvfb:
#  - a 100 MB local text: the agent's own peak RSS (VmHWM), its RSS and CPU share over 20 s of
#    polling at the default interval;
#  - a remote text that fills a response of almost 58 MiB, once without escapes and once as
#    lines (each line feed travels as the escape \n): the agent's own peak RSS until it is
#    written.
# Each line also gives /usr/bin/time -v's maximum, which counts the tools the agent waited for
# (xclip holds a whole selection in memory while it prints it).
# Usage: bench/agent_large_item_memory.sh [build-dir]   (default: build/release)
set -euo pipefail
build=${1:-build/release}
source "$(dirname "$0")/local_setup.sh"
start_display
# A receiver's first upload (its empty clipboard) must not replace the item it is to receive.
start_server bench -priority-window 10m
ticks=$(getconf CLK_TCK)

# Starts the agent under /usr/bin/time; sets `timer` (time's pid) and `agent_pid`.
start_agent() {
  : >"$work/agent.log"
  /usr/bin/time -v -o "$work/time.txt" "$agent" --headless --server "$url" --token bench --id "$1" \
    2>"$work/agent.log" &
  timer=$!
  await "$work/agent.log" "Connecting to"
  agent_pid=$(pgrep -P "$timer")
  pids+=("$agent_pid" "$timer")
}

stop_agent() {
  kill -TERM "$agent_pid"
  wait "$timer" || true
}

time_peak_mib() { awk -F': ' '/Maximum resident set size/ {printf "%.0f", $2 / 1024}' "$work/time.txt"; }
status_mib() { awk -v field="^$1:" '$0 ~ field {printf "%.0f", $2 / 1024}' "/proc/$agent_pid/status"; }
cpu_ticks() { awk '{print $14 + $15}' "/proc/$agent_pid/stat"; }

# yes ends by SIGPIPE, which pipefail would take for a failure.
{ yes 'a line of local clipboard text that repeats' || true; } | head -c 100000000 |
  xclip -selection clipboard -i
start_agent local
sleep 5
before=$(cpu_ticks)
sleep 20
after=$(cpu_ticks)
rss=$(status_mib VmRSS)
peak=$(status_mib VmHWM)
stop_agent
echo "100 MB local text: agent peak $peak MiB (with tools $(time_peak_mib) MiB)," \
  "RSS after 25 s $rss MiB, agent CPU $(( (after - before) * 100 / ticks / 20 ))% over 20 s"

# Uploads a text item whose JSON string body is made by $1 (which writes it to stdout) as
# another device, then lets a fresh agent receive it.
receive_remote() {
  { printf '{"id":"feeder","name":"feeder","platform":"linux","priority":10,'
    printf '"clipboard":{"kind":"text","text":"'
    "$1"
    printf '"},"supportsBinary":true}'; } >"$work/upload.json"
  curl -sf -o /dev/null -H 'Authorization: Bearer bench' -H 'Content-Type: application/json' \
    --data-binary "@$work/upload.json" "$url/api/agent/sync?wait=0"
  rm -f "$work/upload.json"
  printf '' | xclip -selection clipboard -i
  start_agent "receiver-$2"
  for _ in $(seq 600); do grep -q "received remote clipboard" "$work/agent.log" && break; sleep 0.1; done
  grep -q "received remote clipboard" "$work/agent.log" || { cat "$work/agent.log" >&2; exit 1; }
  local peak
  peak=$(status_mib VmHWM)
  stop_agent
  echo "remote text, $2: agent peak $peak MiB (with tools $(time_peak_mib) MiB)"
}

plain_text() { head -c 60800000 /dev/zero | tr '\0' a; }
# 760,000 lines of 78 letters, each followed by the two characters \n.
text_lines() { { yes 'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\n' || true; } |
  head -n 760000 | tr -d '\n'; }
receive_remote plain_text "60,800,000 bytes without escapes"
receive_remote text_lines "60,040,000 bytes in 760,000 lines"
