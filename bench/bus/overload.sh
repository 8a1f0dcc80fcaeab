#!/usr/bin/env bash
# Overload of the bus path on the project's private bus configuration, with the test hosts that
# count every message by sender and sequence number:
#   1. one sender at full speed to three receivers for DURATION seconds (default 60);
#   2. one sender at 5,000 messages/s to two receivers, one of them stopped (SIGSTOP) for 10 s.
# Prints, per receiver, the messages lost, duplicated or out of order, and the peak memory
# (VmHWM) of every process on the path: the bus daemon, the router and the hosts.
# Usage: bench/bus/overload.sh [build dir, default build/plain] [duration]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build/plain}" && pwd)
duration=${2:-60}
host_bin="$build/tests/tesral_test_host"
work="$build/tests/e2e/work"
conf="$build/zarn/dbus/session.conf"
for f in "$host_bin" "$conf"; do
  [[ -e $f ]] || { echo "missing $f: build the tree first" >&2; exit 1; }
done

tmp=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null || true; done
  [[ -n ${daemon:-} ]] && kill -9 -- "-$daemon" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

start_bus() {
  mkdir -p "$tmp/bus$1"/{data-home,data-dir,config,runtime}
  chmod 700 "$tmp/bus$1/runtime"
  export XDG_DATA_HOME="$tmp/bus$1/data-home" XDG_DATA_DIRS="$tmp/bus$1/data-dir"
  export XDG_CONFIG_HOME="$tmp/bus$1/config" XDG_RUNTIME_DIR="$tmp/bus$1/runtime"
  setsid dbus-daemon --config-file="$conf" --nofork --print-address=3 --print-pid=4 \
    3>"$tmp/address" 4>"$tmp/daemon.pid" 2>/dev/null &
  disown
  for _ in $(seq 100); do [[ -s $tmp/address && -s $tmp/daemon.pid ]] && break; sleep 0.05; done
  daemon=$(head -1 "$tmp/daemon.pid")
  export DBUS_SESSION_BUS_ADDRESS=$(head -1 "$tmp/address")
}

stop_bus() {
  for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null || true; done
  pids=()
  kill -9 -- "-$daemon" 2>/dev/null || kill -9 "$daemon" 2>/dev/null || true
  daemon=
  rm -f "$tmp/address" "$tmp/daemon.pid" "$tmp"/*.in "$tmp"/*.out
}

# start_host <name> <appId>: the host reads commands from a fifo, writes to <name>.out.
start_host() {
  mkfifo "$tmp/$1.in"
  (cd "$work" && exec "$host_bin" "$2" <"$tmp/$1.in" >"$tmp/$1.out" 2>&1) &
  pids+=($!)
  eval "pid_$1=$!"
  disown
  exec {fd}>"$tmp/$1.in"
  eval "fd_$1=$fd"
  wait_line "$1" ready 20
}
command_host() { local fd; eval "fd=\$fd_$1"; echo "$2" >&"$fd"; }
# wait_line <name> <prefix> <seconds>: prints the last line with that prefix.
wait_line() {
  local deadline=$((SECONDS + $3))
  while ((SECONDS < deadline)); do
    if grep -q "^$2" "$tmp/$1.out" 2>/dev/null; then grep "^$2" "$tmp/$1.out" | tail -1; return 0; fi
    sleep 0.1
  done
  echo "$1: no '$2' within $3 s" >&2; return 1
}
peak_kb() { awk '/VmHWM/ {print $2}' "/proc/$1/status" 2>/dev/null || echo "?"; }
# tally_of <name> <sender appId> <sent>: "lost L, duplicated or reordered W" once it settles.
tally_of() {
  local last="" now
  for _ in $(seq 300); do
    command_host "$1" tally
    sleep 0.2
    now=$(grep '^tally' "$tmp/$1.out" | tail -1)
    [[ $now == "$last" && -n $now ]] && break
    last=$now
  done
  local entry=${now#*"$2="}; entry=${entry%% *}
  local inorder=${entry%%:*} wrong=${entry##*:}
  [[ $now == *"$2="* ]] || { inorder=0; wrong=0; }
  echo "received in order $inorder of $3, lost $(($3 - inorder - wrong < 0 ? 0 : $3 - inorder)), duplicated or out of order $wrong"
}
report_memory() {
  local router
  router=$(busctl --address="$DBUS_SESSION_BUS_ADDRESS" call org.freedesktop.DBus \
    /org/freedesktop/DBus org.freedesktop.DBus GetConnectionUnixProcessID s \
    com.orvix.zarn.Router 2>/dev/null | awk '{print $2}' || true)
  printf 'peak memory: bus daemon %s kB, router %s kB' "$(peak_kb "$daemon")" \
    "$( [[ -n $router ]] && peak_kb "$router" || echo gone)"
  for name in "$@"; do local p; eval "p=\$pid_$name"; printf ', %s %s kB' "$name" "$(peak_kb "$p")"; done
  echo
}

echo "== overload: one sender at full speed to three receivers for $duration s"
start_bus 1
for name in r1 r2 r3; do start_host "$name" "${name^^}"; done
start_host sender KEBO
for name in r1 r2 r3 sender; do command_host "$name" refresh; done
sleep 0.5
command_host sender "stream-for $duration"
sent=$(wait_line sender streamed $((duration + 120)) | awk '{print $2}')
echo "sent $sent ($((sent / duration)) per s)"
for name in r1 r2 r3; do echo "$name: $(tally_of "$name" KEBO "$sent")"; done
report_memory sender r1 r2 r3
stop_bus

echo "== a receiver stopped for 10 s while one sender sends 5,000 messages/s"
start_bus 2
for name in r1 r2; do start_host "$name" "${name^^}"; done
start_host sender KEBO
for name in r1 r2 sender; do command_host "$name" refresh; done
sleep 0.5
command_host sender "stream 100000 5000"
sleep 2
kill -STOP "$pid_r2"
sleep 10
kill -CONT "$pid_r2"
sent=$(wait_line sender streamed 120 | awk '{print $2}')
for name in r1 r2; do echo "$name: $(tally_of "$name" KEBO "$sent")"; done
report_memory sender r1 r2
stop_bus
