#!/usr/bin/env bash
# The memory a large send from the shell takes: `tesral send host` of a payload just under the
# limit (47,000,000 bytes unless given), from a file (--payload-file), from stdin redirected
# from that file, and from a pipe (kept in an unnamed temporary file while it is sent), on a
# fresh private bus with `tesral monitor` receiving. Prints each send's peak memory (maximum
# resident set, from /usr/bin/time of the time package) against the payload; the goal is at most
# twice the payload. A fourth send from a pipe with TMPDIR where no file can be made shows the
# fallback, the payload held in memory (about two and a half times; at most three).
# ROUNDS=N repeats the four sends N times; TESRAL_TEST_BUS=broker runs it on a private
# dbus-broker.
# Usage: bench/bus/send-memory.sh [build dir, default build/plain] [payload bytes]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build/plain}" && pwd)
bytes=${2:-47000000}
source "$root/bench/bus/lib.sh"
tesral="$build/tools/tesral/tesral"
[[ -x /usr/bin/time ]] || { echo "needs /usr/bin/time (apt-get install time)" >&2; exit 1; }
[[ -x $tesral ]] || { echo "missing $tesral: build the tree first" >&2; exit 1; }

head -c "$bytes" /dev/urandom >"$tmp/payload"
start_bus
(cd "$work" && exec "$tesral" --app-id WATCHER monitor >"$tmp/monitor.out" 2>"$tmp/monitor.err") &
pids+=($!)
(cd "$work" && "$tesral" wait WATCHER --timeout 20 >/dev/null)

sent=0
measure() {
  local target=$1 how=$2 kb mb ratio
  shift 2
  kb=$( (cd "$work" && /usr/bin/time -f %M "$@" 2>&1 >/dev/null) | tail -1)
  # The next send starts once the monitor has shown this one: a receiver still busy with the
  # last message would make the sender keep a copy of what it has not yet taken.
  sent=$((sent + 1))
  for _ in $(seq 600); do (($(wc -l <"$tmp/monitor.out") >= sent)) && break; sleep 0.1; done
  mb=$((kb / 1024))
  ratio=$(awk -v k="$kb" -v b="$bytes" 'BEGIN {printf "%.2f", k * 1024 / b}')
  goal "$(awk -v r="$ratio" -v t="$target" 'BEGIN {print ((r <= t) ? 1 : 0)}')" \
    "send host of $bytes payload bytes $how: peak memory $mb MB, ${ratio}x the payload (target <= ${target}x)"
}
for _ in $(seq "${ROUNDS:-1}"); do
  measure 2 "from a file" "$tesral" send host tesral.HostMessage.big --payload-file "$tmp/payload"
  measure 2 "from stdin redirected from the file" sh -c \
    "exec '$tesral' send host tesral.HostMessage.big --stdin <'$tmp/payload'"
  measure 2 "from a pipe" sh -c \
    "cat '$tmp/payload' | '$tesral' send host tesral.HostMessage.big --stdin"
  measure 3 "from a pipe, held in memory (no temporary file)" sh -c \
    "cat '$tmp/payload' | TMPDIR='$tmp/no-such-dir' '$tesral' send host tesral.HostMessage.big --stdin"
done
print_summary
