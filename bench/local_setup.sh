# Shared by the shell benchmarks (source it): a private work directory removed on exit with
# every process started through it, a private Xvfb as the session's display, and the reference
# sync server on an ephemeral loopback port. Expects $build to name the build directory.

agent=$build/quorel-agent
server=$build/quorel-sync-server
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Waits up to 10 s for file $1 to hold text $2.
await() {
  for _ in $(seq 100); do grep -q "$2" "$1" && return 0; sleep 0.1; done
  echo "no \"$2\" in $1:" >&2
  cat "$1" >&2
  exit 1
}

# Starts Xvfb on a free display and points DISPLAY, HOME, TMPDIR and the XDG directories at it
# and the work directory.
start_display() {
  exec 3>"$work/display"
  Xvfb -displayfd 3 -nolisten tcp -noreset >/dev/null 2>&1 &
  pids+=($!)
  exec 3>&-
  await "$work/display" '[0-9]'
  export DISPLAY=":$(cat "$work/display")"
  export HOME=$work/home TMPDIR=$work XDG_CONFIG_HOME=$work/home/.config XDG_CACHE_HOME=$work/home/.cache
  unset WAYLAND_DISPLAY
  mkdir -p "$HOME"
}

# Starts the server with token $1 (and any further flags) and sets `url` to its base URL once it
# listens.
start_server() {
  "$server" -listen 127.0.0.1:0 -token "$1" "${@:2}" >/dev/null 2>"$work/server.log" &
  pids+=($!)
  await "$work/server.log" "listening on "
  url=$(sed -n 's/.* listening on \([^ ]*\) .*/\1/p' "$work/server.log")
}
