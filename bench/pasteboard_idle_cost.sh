#!/usr/bin/env bash
# What the pasteboard's change count costs while nothing is copied, measured on the real AppKit
# code under GNUstep: the GNUstep test driver (test-tools/appkit_driver, built by the clang +
# libc++ build with -DQUOREL_GNUSTEP=ON) watches the general pasteboard's count as the macOS
# agent does (a check every 250 ms, on a thread of its own), against a gpbs of its own on a
# private Xvfb. Over the idle period it reads the CPU time (utime + stime, /proc/<pid>/stat fields
# 14 and 15) of the watching process and of the pasteboard server it asks.
# Target: the watching process at most 0.05 s of CPU per 60 s idle.
# Usage: bench/pasteboard_idle_cost.sh [build-dir] [idle-seconds]   (defaults: build/libcxx 60)
set -euo pipefail
build=${1:-build/libcxx}
idle_seconds=${2:-60}
driver=$build/test-tools/appkit_driver
[ -x "$driver" ] || { echo "no $driver: configure $build with -DQUOREL_GNUSTEP=ON and build appkit_driver" >&2; exit 1; }
source "$(dirname "$0")/local_setup.sh"
start_display
# GNUstep keeps its daemons' names in its temporary directory: a private one keeps them apart.
mkdir -m 700 "$work/gnustep"
export TEMP=$work/gnustep TMP=$work/gnustep QUOREL_GNUSTEP_REPORT=$work/report
ticks=$(getconf CLK_TCK)
# GNUstep catches SIGTERM; the processes started here end with SIGKILL.
kill_all() {
  local pid
  for pid in "${pids[@]}"; do kill -9 "$pid" 2>/dev/null || true; done
  cleanup
}
trap kill_all EXIT

gpbs --no-fork >"$work/gpbs.log" 2>&1 &
gpbs_pid=$!
pids+=("$gpbs_pid")
for _ in $(seq 100); do [ -n "$(ls -A "$TMP/NSMessagePort/names" 2>/dev/null)" ] && break; sleep 0.1; done
ASAN_OPTIONS=detect_leaks=0 QUOREL_GNUSTEP_SCENARIO=pasteboard "$driver" >"$work/driver.log" 2>&1 &
driver_pid=$!
pids+=("$driver_pid")
await "$QUOREL_GNUSTEP_REPORT" watching
sleep 2  # past start-up

cpu_ticks() { sed 's/.*) //' "/proc/$1/stat" | awk '{print $12 + $13}'; }
d0=$(cpu_ticks "$driver_pid")
g0=$(cpu_ticks "$gpbs_pid")
sleep "$idle_seconds"
d1=$(cpu_ticks "$driver_pid")
g1=$(cpu_ticks "$gpbs_pid")
grep -q changed "$QUOREL_GNUSTEP_REPORT" && { echo "the pasteboard moved during the idle period" >&2; exit 1; }
awk -v d=$((d1 - d0)) -v g=$((g1 - g0)) -v hz="$ticks" -v secs="$idle_seconds" 'BEGIN {
  printf "pasteboard change count, idle for %d s, a check every 250 ms\n", secs
  printf "  watching process CPU: %.2f s (target <= %.2f s): %s\n", d / hz, 0.05 * secs / 60,
    (d / hz <= 0.05 * secs / 60) ? "met" : "not met"
  printf "  pasteboard server (gpbs) CPU: %.2f s\n", g / hz
}'
