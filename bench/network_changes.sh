#!/usr/bin/env bash
# Times how soon sync recovers after silent connection deaths, address changes, a 40-s freeze
# and a logind wake-up, and counts an idle minute's packets (bench/network_changes_bench.cpp).
# Needs root (a private network namespace and nft) and a build with -DQUOREL_BENCHMARKS=ON.
# Not part of scripts/test: it takes about three minutes.
#
# Usage: bench/network_changes.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: bench/network_changes.sh BUILD_DIR}
for tool in nft ip ss dbus-daemon; do
  command -v "$tool" >/dev/null || { echo "network_changes.sh: $tool not found (run scripts/setup)" >&2; exit 1; }
done
if [ "$(id -u)" -ne 0 ]; then
  echo "network_changes.sh: run as root (network namespace, nft)" >&2
  exit 1
fi
exec "$build/bench/network_changes_bench"
