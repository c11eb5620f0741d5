#!/usr/bin/env bash
# What the headless agent costs while nothing happens: one agent (poll interval 1 s) on a
# private Xvfb whose clipboard holds a short text, against the reference server on loopback.
# Over the idle period it compares the agent's own CPU time (utime + stime, /proc/<pid>/stat
# fields 14 and 15) with that of the tools it starts and reaps (cutime + cstime, fields 16 and
# 17), and reads its resident memory (VmRSS, VmHWM of /proc/<pid>/status).
# Targets: own CPU at most 2% of the tools' CPU; resident memory at most 8 MB.
# Usage: bench/agent_idle_cost.sh [build-dir] [idle-seconds]   (defaults: build/release 60)
set -euo pipefail
build=${1:-build/release}
idle_seconds=${2:-60}
source "$(dirname "$0")/local_setup.sh"
start_display
start_server idle-bench

printf 'an idle clipboard' | xclip -selection clipboard -i 2>/dev/null
"$agent" --headless --server "$url" --token idle-bench --poll-interval 1s 2>"$work/agent.log" &
agent_pid=$!
pids+=("$agent_pid")
await "$work/agent.log" "uploaded local clipboard"
sleep 2  # past start-up: libraries loaded, first poll held

# utime stime cutime cstime, in clock ticks (the fields after the parenthesised name).
cpu_ticks() { sed 's/.*) //' "/proc/$agent_pid/stat" | awk '{print $12, $13, $14, $15}'; }
status_kib() { awk -v f="$1:" '$1 == f {print $2}' "/proc/$agent_pid/status"; }

read -r u0 s0 cu0 cs0 < <(cpu_ticks)
sleep "$idle_seconds"
read -r u1 s1 cu1 cs1 < <(cpu_ticks)
rss=$(status_kib VmRSS)
hwm=$(status_kib VmHWM)
anon=$(status_kib RssAnon)
ticks=$(getconf CLK_TCK)
grep -q "clipboard watch warning" "$work/agent.log" && { echo "the agent's reads failed:" >&2; cat "$work/agent.log" >&2; exit 1; }

awk -v own=$((u1 - u0 + s1 - s0)) -v tools=$((cu1 - cu0 + cs1 - cs0)) -v hz="$ticks" -v secs="$idle_seconds" \
  -v rss="$rss" -v hwm="$hwm" -v anon="$anon" 'BEGIN {
  ratio = tools > 0 ? own / tools : -1
  printf "idle for %d s, poll interval 1s\n", secs
  printf "agent own CPU: %.2f s (%.3f%% of one core)\n", own / hz, 100 * own / hz / secs
  printf "tools CPU (reaped children): %.2f s\n", tools / hz
  printf "own / tools: %.2f%% (target <= 2%%): %s\n", 100 * ratio, (ratio >= 0 && ratio <= 0.02) ? "met" : "not met"
  printf "resident: VmRSS %.1f MB, VmHWM %.1f MB, of which anonymous %.1f MB (target <= 8 MB): %s\n",
    rss / 1024, hwm / 1024, anon / 1024, (hwm <= 8 * 1024) ? "met" : "not met"
}'
