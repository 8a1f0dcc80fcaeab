#!/usr/bin/env bash
# Every reliability run of bench/bus, on each bus and each transport asked for:
#   BUSES="daemon broker" (default: dbus-broker only when installed) and
#   TRANSPORTS="direct bus" (default: both; TESRAL_TRANSPORT, when set, alone),
# the overload for OVERLOAD_SECONDS (60), the stopped receiver for STOPS ("10 60") and the
# hostile peers for HOSTILE_SECONDS (20) per phase, and CROWD (100) participants sending 200
# messages each at once. Ends with every summary line.
# Usage: bench/bus/reliability.sh [build dir, default build/plain]
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build/plain}" && pwd)
default_buses=daemon
command -v dbus-broker-launch >/dev/null && default_buses="daemon broker"
buses=${BUSES:-$default_buses}
transports=${TRANSPORTS:-${TESRAL_TRANSPORT:-direct bus}}
log=$(mktemp)
trap 'rm -f "$log"' EXIT
echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
for bus in $buses; do
  for transport in $transports; do
    export TESRAL_TEST_BUS=$bus TESRAL_TRANSPORT=$transport
    "$root/bench/bus/overload.sh" "$build" "${OVERLOAD_SECONDS:-60}" | tee -a "$log"
    "$root/bench/bus/stopped.sh" "$build" "${STOPS:-10 60}" | tee -a "$log"
    "$root/bench/bus/hostile.sh" "$build" "${HOSTILE_SECONDS:-20}" | tee -a "$log"
    "$root/bench/bus/crowd.sh" "$build" "${CROWD:-100}" 200 | tee -a "$log"
  done
done
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "== every summary line"
awk '/^== summary/ {on = 1; next} /^== / {on = 0} on' "$log"
