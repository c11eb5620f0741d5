#!/usr/bin/env bash
# What the headless agent costs while nothing happens: an agent at the default poll interval on
# a private Xvfb whose clipboard holds a short text, against the reference sync server on
# loopback. Measured twice in one run: with the clipboard's change events (the default), and
# with them switched off (QUOREL_CLIPBOARD_EVENTS=0), which polls as the agent did before.
# Over each idle period it compares the agent's own CPU time (utime + stime, /proc/<pid>/stat
# fields 14 and 15) with that of the tools it starts and reaps (cutime + cstime, fields 16 and
# 17), and reads its resident memory (VmRSS, VmHWM of /proc/<pid>/status).
# Targets: with events, agent and tools together at most 0.05 s of CPU per 60 s idle; while
# polling, own CPU at most 2% of the tools' CPU; resident memory at most 8 MB either way.
# Usage: bench/agent_idle_cost.sh [build-dir] [idle-seconds]   (defaults: build/release 60)
set -euo pipefail
build=${1:-build/release}
idle_seconds=${2:-60}
source "$(dirname "$0")/local_setup.sh"
start_display
printf 'an idle clipboard' | xclip -selection clipboard -i 2>/dev/null
ticks=$(getconf CLK_TCK)

# Runs one idle agent with QUOREL_CLIPBOARD_EVENTS=$2 ("" leaves it unset) and prints its
# figures under the name $1; sets `total_cpu` to its own and its tools' CPU seconds.
measure() {
  local name=$1 events=$2 log="$work/agent-$1.log"
  start_server "idle-bench-$name"
  env ${events:+QUOREL_CLIPBOARD_EVENTS=$events} \
    "$agent" --headless --server "$url" --token "idle-bench-$name" 2>"$log" &
  local agent_pid=$!
  pids+=("$agent_pid")
  await "$log" "uploaded local clipboard"
  sleep 2  # past start-up: libraries loaded, first poll held

  # utime stime cutime cstime, in clock ticks (the fields after the parenthesised name).
  cpu_ticks() { sed 's/.*) //' "/proc/$agent_pid/stat" | awk '{print $12, $13, $14, $15}'; }
  status_kib() { awk -v f="$1:" '$1 == f {print $2}' "/proc/$agent_pid/status"; }

  local u0 s0 cu0 cs0 u1 s1 cu1 cs1
  read -r u0 s0 cu0 cs0 < <(cpu_ticks)
  sleep "$idle_seconds"
  read -r u1 s1 cu1 cs1 < <(cpu_ticks)
  local rss hwm anon
  rss=$(status_kib VmRSS)
  hwm=$(status_kib VmHWM)
  anon=$(status_kib RssAnon)
  kill "$agent_pid"
  wait "$agent_pid" 2>/dev/null || true
  grep -q "clipboard watch warning" "$log" && { echo "the agent's reads failed:" >&2; cat "$log" >&2; exit 1; }

  local own=$((u1 - u0 + s1 - s0)) tools=$((cu1 - cu0 + cs1 - cs0))
  total_cpu=$(awk -v t=$((own + tools)) -v hz="$ticks" 'BEGIN {printf "%.2f", t / hz}')
  awk -v name="$name" -v own=$own -v tools=$tools -v hz="$ticks" -v secs="$idle_seconds" \
    -v rss="$rss" -v hwm="$hwm" -v anon="$anon" 'BEGIN {
    printf "%s: idle for %d s at the default poll interval\n", name, secs
    printf "  agent own CPU: %.2f s (%.3f%% of one core)\n", own / hz, 100 * own / hz / secs
    printf "  tools CPU (reaped children): %.2f s\n", tools / hz
    printf "  agent and tools: %.2f s\n", (own + tools) / hz
    if (tools > 0) printf "  own / tools: %.2f%% (target <= 2%% while polling): %s\n", 100 * own / tools,
      (own <= 0.02 * tools) ? "met" : "not met"
    printf "  resident: VmRSS %.1f MB, VmHWM %.1f MB, of which anonymous %.1f MB (target <= 8 MB): %s\n",
      rss / 1024, hwm / 1024, anon / 1024, (hwm <= 8 * 1024) ? "met" : "not met"
  }'
}

measure events ""
events_cpu=$total_cpu
measure polling 0
polling_cpu=$total_cpu
awk -v events="$events_cpu" -v polling="$polling_cpu" -v secs="$idle_seconds" 'BEGIN {
  target = 0.05 * secs / 60
  printf "agent and tools CPU over %d s idle: %.2f s with change events, %.2f s polling\n", secs, events, polling
  printf "with change events (target <= %.2f s): %s\n", target, (events <= target) ? "met" : "not met"
}'
