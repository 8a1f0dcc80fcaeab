#!/usr/bin/env bash
# Many participants at once: PARTICIPANTS hosts (default 100) each send MESSAGES 1 KiB host
# messages (default 200) as fast as they can, all starting together, and every host counts what
# reaches it from each of the others. Prints the deliveries per second (from the first command
# to the count that first showed the last of them; the counts are asked for every half second,
# so a run of a few seconds reads low), what was lost, duplicated or reordered, and the peak
# memory of the largest process. One summary line per goal, with the target.
# TESRAL_TEST_BUS=broker runs it on a private dbus-broker; TESRAL_TRANSPORT picks the
# launcher's transport.
# Usage: bench/bus/crowd.sh [build dir, default build/plain] [participants] [messages each]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build/plain}" && pwd)
count=${2:-100}
messages=${3:-200}
source "$root/bench/bus/lib.sh"

# received_total <names...>: the sum, over the hosts, of what each last reported from every
# sender.
received_total() {
  local name total=0 got
  for name in "$@"; do command_host "$name" report; done
  sleep 0.3
  for name in "$@"; do
    got=$(awk '/^report / {sub("received=", "", $3); last[$2] = $3}
               END {s = 0; for (k in last) s += last[k]; print s}' "$tmp/$name.out")
    total=$((total + got))
  done
  echo "$total"
}

echo "== $count participants, $messages messages of 1 KiB each to all the others $label"
start_bus
hosts=()
for i in $(seq "$count"); do
  start_host "p$i" "P$i"
  hosts+=("p$i")
done
join_all "${hosts[@]}"
expected=$((count * (count - 1) * messages))
started=$(date +%s.%N)
for name in "${hosts[@]}"; do command_host "$name" "stream $messages 0 1024"; done
for name in "${hosts[@]}"; do wait_line "$name" streamed 600 >/dev/null; done
total=0 previous=-1 finished=$started
for _ in $(seq 600); do
  total=$(received_total "${hosts[@]}")
  if ((total != previous)); then finished=$(date +%s.%N); fi
  ((total >= expected)) && break
  # Settled short of the expected count: whatever is missing is lost.
  ((total == previous)) && break
  previous=$total
  sleep 0.5
done
wrong=0
for name in "${hosts[@]}"; do
  wrong=$((wrong + $(awk '/^report / {sub("duplicated=", "", $4); sub("reordered=", "", $5);
                                      d[$2] = $4 + $5} END {s = 0; for (k in d) s += d[k]; print s}' \
    "$tmp/$name.out")))
done
rate=$(awk -v n="$total" -v a="$started" -v b="$finished" 'BEGIN {printf "%d", n / (b - a)}')
echo "delivered $total of $expected in $(awk -v a="$started" -v b="$finished" \
  'BEGIN {printf "%.1f", b - a}') s: $rate/s"
report_memory "${hosts[@]}" >/dev/null
goal $((total == expected && wrong == 0)) \
  "crowd: $((expected - total)) of $expected deliveries lost, $wrong duplicated or reordered (target 0)"
goal $((rate >= 100000)) "crowd: $rate deliveries/s with $count participants sending $messages each (target >= 100000/s)"
goal $((peak_max_kb <= 262144)) "crowd: largest peak memory $((peak_max_kb / 1024)) MB (target <= 256 MB)"
stop_bus
print_summary
