#!/usr/bin/env bash
# A long run under faults: three headless agents, each on a private Xvfb of its own, share one
# account on the reference sync server. Each round copies a text on a random device, and some
# rounds do it while the server is killed and started again on the same port, while an agent is
# frozen with SIGSTOP and resumed, or as a burst of drafts 30 ms apart (the last one counts).
# Every round must converge (all three clipboards hold the round's last text), nothing older
# may come back afterwards, and the system must fall quiet: no upload or receive once it has
# converged (an echo would keep one going). Resident memory of the agents is sampled each round.
# Prints the rounds, failures, convergence median and maximum, and memory growth; a summary
# every 20 rounds and at the end. Not part of CI.
# Usage: bench/fault_injection_run.sh [build-dir] [minutes]   (defaults: build/release 30)
set -euo pipefail
build=${1:-build/release}
minutes=${2:-30}
source "$(dirname "$0")/local_setup.sh"

devices=3
token=fault-run
converge_limit=60   # seconds a round may take to converge
settle=1            # seconds after convergence before the quiet window starts
quiet=3             # seconds nothing may be uploaded or received, or change in a clipboard

displays=()
agent_pids=()

# Starts a private Xvfb and appends its display number to `displays`.
start_private_display() {
  local file="$work/display-$1"
  exec 3>"$file"
  Xvfb -displayfd 3 -nolisten tcp -noreset >/dev/null 2>&1 &
  pids+=($!)
  exec 3>&-
  await "$file" '[0-9]'
  displays+=("$(cat "$file")")
}

start_sync_server() {
  "$server" -listen "127.0.0.1:$1" -token "$token" >>"$work/server.log" 2>&1 &
  server_pid=$!
  pids+=("$server_pid")
}

# Waits until the server answers on `port`; the port may still be held for a moment.
await_server() {
  for _ in $(seq 200); do
    curl -s -o /dev/null "http://127.0.0.1:$port/" && return 0
    if ! kill -0 "$server_pid" 2>/dev/null; then start_sync_server "$port"; fi
    sleep 0.05
  done
  echo "the server did not come back on port $port" >&2
  tail -20 "$work/server.log" >&2
  exit 1
}

start_agent() {
  local i=$1 home="$work/home-$1"
  mkdir -p "$home"
  env -u WAYLAND_DISPLAY HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache" \
    TMPDIR="$work" DISPLAY=":${displays[$i]}" \
    "$agent" --headless --server "$url" --token "$token" --name "device-$i" 2>"$work/agent-$i.log" &
  agent_pids[$i]=$!
  pids+=($!)
}

copy_on() {  # device text
  printf '%s' "$2" | DISPLAY=":${displays[$1]}" xclip -selection clipboard -i 2>/dev/null
}

read_on() {
  DISPLAY=":${displays[$1]}" timeout 5 xclip -selection clipboard -o 2>/dev/null || true
}

all_hold() {
  local i
  for ((i = 0; i < devices; i++)); do [[ "$(read_on "$i")" == "$1" ]] || return 1; done
}

# Uploads and receives so far, over all agents.
activity() { cat "$work"/agent-*.log | grep -cE "uploaded local clipboard|received remote clipboard" || true; }

rss_kib() { awk '$1 == "VmRSS:" {print $2}' "/proc/$1/status"; }

now_ms() { date +%s%3N; }

for ((i = 0; i < devices; i++)); do start_private_display "$i"; done
start_server "$token"
port=${url##*:}
server_pid=${pids[-1]}
for ((i = 0; i < devices; i++)); do start_agent "$i"; done
for ((i = 0; i < devices; i++)); do await "$work/agent-$i.log" "Connecting to"; done

rounds=0
failures=0
stale=0
echoes=0
declare -A kinds=([plain]=0 [server]=0 [freeze]=0 [burst]=0)
: >"$work/times"
baseline_rss=()
last_rss=()
end=$(($(date +%s) + minutes * 60))

summary() {
  local median max growth=0 i
  median=$(sort -n "$work/times" | awk '{a[NR] = $1} END {if (NR) print a[int((NR + 1) / 2)]; else print 0}')
  max=$(sort -n "$work/times" | tail -1)
  for ((i = 0; i < devices; i++)); do
    [[ -n "${baseline_rss[$i]:-}" ]] || continue
    local d=$((last_rss[i] - baseline_rss[i]))
    ((d > growth)) && growth=$d
  done
  printf 'rounds %d (plain %d, server restart %d, frozen agent %d, burst %d); not converged %d; stale %d; not quiet %d\n' \
    "$rounds" "${kinds[plain]}" "${kinds[server]}" "${kinds[freeze]}" "${kinds[burst]}" "$failures" "$stale" "$echoes"
  printf 'convergence: median %d ms, max %d ms\n' "${median:-0}" "${max:-0}"
  printf 'agent resident memory (KiB) after warm-up -> now:'
  for ((i = 0; i < devices; i++)); do printf ' %s->%s' "${baseline_rss[$i]:-?}" "${last_rss[$i]:-?}"; done
  printf '; largest growth %d KiB\n' "$growth"
  printf 'agent log lines:'
  for ((i = 0; i < devices; i++)); do printf ' %d' "$(wc -l <"$work/agent-$i.log")"; done
  printf '\n'
}

while (($(date +%s) < end)); do
  rounds=$((rounds + 1))
  text="round $rounds $RANDOM$RANDOM"
  device=$((RANDOM % devices))
  roll=$((RANDOM % 6))
  kind=plain
  ((roll == 3)) && kind=server
  ((roll == 4)) && kind=freeze
  ((roll == 5)) && kind=burst
  kinds[$kind]=$((kinds[$kind] + 1))
  case $kind in
    plain)
      started=$(now_ms)
      copy_on "$device" "$text"
      ;;
    server)
      kill -9 "$server_pid" 2>/dev/null || true
      wait "$server_pid" 2>/dev/null || true
      started=$(now_ms)
      copy_on "$device" "$text"
      sleep "$((1 + RANDOM % 3)).$((RANDOM % 10))"
      start_sync_server "$port"
      await_server
      ;;
    freeze)
      frozen=$((RANDOM % devices))
      kill -STOP "${agent_pids[$frozen]}"
      started=$(now_ms)
      copy_on "$device" "$text"
      sleep "$((1 + RANDOM % 3)).$((RANDOM % 10))"
      kill -CONT "${agent_pids[$frozen]}"
      ;;
    burst)
      for draft in 1 2 3 4; do
        copy_on "$device" "$text draft $draft"
        sleep 0.03
      done
      started=$(now_ms)
      copy_on "$device" "$text"
      ;;
  esac

  converged=0
  while (($(now_ms) - started < converge_limit * 1000)); do
    if all_hold "$text"; then converged=1; break; fi
    sleep 0.05
  done
  if ((converged == 0)); then
    failures=$((failures + 1))
    echo "round $rounds ($kind on device $device) did not converge within ${converge_limit}s:" >&2
    for ((i = 0; i < devices; i++)); do echo "  device $i holds: $(read_on "$i" | head -c 80)" >&2; done
    for ((i = 0; i < devices; i++)); do tail -5 "$work/agent-$i.log" | sed "s/^/  agent $i: /" >&2; done
    continue
  fi
  echo "$(($(now_ms) - started))" >>"$work/times"

  sleep "$settle"
  before=$(activity)
  sleep "$quiet"
  if ! all_hold "$text"; then
    stale=$((stale + 1))
    echo "round $rounds ($kind): an older item came back after convergence" >&2
  fi
  if [[ "$(activity)" != "$before" ]]; then
    echoes=$((echoes + 1))
    echo "round $rounds ($kind): uploads or receives went on after convergence" >&2
  fi

  for ((i = 0; i < devices; i++)); do
    last_rss[$i]=$(rss_kib "${agent_pids[$i]}")
    ((rounds == 10)) && baseline_rss[$i]=${last_rss[$i]}
  done
  ((rounds % 20 == 0)) && summary
done

echo "fault-injection run over ${minutes} min:"
summary
