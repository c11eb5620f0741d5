#!/usr/bin/env bash
# How long the headless agent takes to start and end: runs each given agent binary N times,
# interleaved so that machine noise hits them alike, as `quorel-agent --headless` with an empty
# environment (it loads its libraries, parses its flags and ends at once, status 1, because no
# server is given). Prints the median milliseconds per start of each and each one's ratio to the
# first binary. Compare builds with it, e.g. before and after a change:
#   bench/agent_start_time.sh OLD/quorel-agent NEW/quorel-agent [runs]
set -euo pipefail
(($# >= 1)) || { echo "usage: $0 AGENT [AGENT...] [runs]" >&2; exit 2; }
runs=200
if [[ ${!#} =~ ^[0-9]+$ ]]; then runs=${!#}; set -- "${@:1:$#-1}"; fi
binaries=("$@")

declare -A samples
for ((i = 0; i < runs; i++)); do
  for b in "${!binaries[@]}"; do
    start=$(date +%s%N)
    env -i "${binaries[$b]}" --headless >/dev/null 2>&1 || true
    samples[$b]+="$((($(date +%s%N) - start) / 1000)) "
  done
done

median() { tr ' ' '\n' <<<"$1" | grep . | sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }
first=$(median "${samples[0]}")
for b in "${!binaries[@]}"; do
  m=$(median "${samples[$b]}")
  awk -v name="${binaries[$b]}" -v m="$m" -v first="$first" -v runs="$runs" \
    'BEGIN {printf "%s: median %.2f ms per start over %d runs, %.3f x the first\n", name, m / 1000, runs, m / first}'
done
