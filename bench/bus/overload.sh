#!/usr/bin/env bash
# Overload on the project's private bus: one sender at full speed to three receivers for
# DURATION seconds (default 60), with hosts that count every message by sender and number.
# Prints, per receiver, the messages lost, duplicated and reordered, the peak memory of every
# process on the path (the bus, the router, the hosts), and one summary line per goal.
# TESRAL_TEST_BUS=broker runs it on a private dbus-broker; TESRAL_TRANSPORT picks the
# launcher's transport.
# Usage: bench/bus/overload.sh [build dir, default build/plain] [duration in s]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build/plain}" && pwd)
duration=${2:-60}
source "$root/bench/bus/lib.sh"

echo "== overload: one sender at full speed to three receivers for $duration s $label"
start_bus
for name in r1 r2 r3; do start_host "$name" "${name^^}"; done
start_host sender KEBO
join_all r1 r2 r3 sender
command_host sender "stream-for $duration 0 1024"
line=$(wait_line sender streamed $((duration + 300)))
sent=$(echo "$line" | awk '{print $2}')
echo "sender: $line ($((sent / duration)) per s)"
wrong=0
for name in r1 r2 r3; do
  r=$(report_of "$name" KEBO)
  lost=$((sent - $(field "$r" received)))
  dup=$(field "$r" duplicated) reo=$(field "$r" reordered)
  echo "$name: received $(field "$r" received) of $sent, lost $lost, duplicated $dup, reordered $reo"
  wrong=$((wrong + lost + dup + reo))
done
report_memory sender r1 r2 r3
goal $((wrong == 0)) "overload: $wrong of $((sent * 3)) deliveries lost, duplicated or reordered (target 0)"
goal $((peak_max_kb <= 262144)) "overload: largest peak memory $((peak_max_kb / 1024)) MB (target <= 256 MB)"
stop_bus
print_summary
