#!/usr/bin/env bash
# A receiver stopped (SIGSTOP) while two senders stream 1 KiB messages at 3,000/s each to it
# and to two other receivers, once per stop length (default 10 s and 60 s): the other
# receivers' rate throughout (the fewest messages of any whole second, as a share of the
# nominal rate), the stopped one's losses, duplicates and reordered messages, what its error
# listeners and the senders' reported, the longest single Send, and the peak memory of every
# process on the path. One summary line per goal, with the target.
# TESRAL_TEST_BUS=broker runs it on a private dbus-broker; TESRAL_TRANSPORT picks the
# launcher's transport.
# Usage: bench/bus/stopped.sh [build dir, default build/plain] [stop lengths in s, default "10 60"]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build/plain}" && pwd)
stops=${2:-10 60}
rate=3000
source "$root/bench/bus/lib.sh"

for stop in $stops; do
  echo "== a receiver stopped for $stop s while two senders stream 1 KiB at $rate/s each $label"
  start_bus
  for name in r1 r2 r3; do start_host "$name" "${name^^}"; done
  start_host s1 KEBO
  start_host s2 QUIB
  join_all r1 r2 r3 s1 s2
  length=$((stop + 10))
  for s in s1 s2; do command_host "$s" "stream-for $length $rate 1024"; done
  sleep 2
  kill -STOP "$pid_r3"
  sleep "$stop"
  kill -CONT "$pid_r3"
  declare -A sent=() maxsend=()
  worst_send=0
  for s in s1 s2; do
    line=$(wait_line "$s" streamed $((length + 300)))
    sent[$s]=$(echo "$line" | awk '{print $2}')
    maxsend[$s]=$(echo "$line" | awk '{print $6}')
    echo "$s: $line"
    worst_send=$(awk -v a="$worst_send" -v b="${maxsend[$s]}" 'BEGIN {print ((b > a) ? b : a)}')
  done
  least_pct=100
  for name in r1 r2; do
    for pair in s1:KEBO s2:QUIB; do
      s=${pair%%:*} app=${pair#*:}
      r=$(report_of "$name" "$app")
      pct=$(awk -v m="$(field "$r" min)" -v n=$rate 'BEGIN {printf "%.1f", 100 * m / n}')
      lost=$((sent[$s] - $(field "$r" received)))
      echo "$name from $app: received $(field "$r" received) of ${sent[$s]} (lost $lost)," \
        "least in a second $(field "$r" min) = $pct% of $rate/s over $(field "$r" windows) s"
      least_pct=$(awk -v a="$least_pct" -v b="$pct" 'BEGIN {print ((b < a) ? b : a)}')
    done
  done
  stopped_lost=0 stopped_wrong=0 stopped_total=0
  for pair in s1:KEBO s2:QUIB; do
    s=${pair%%:*} app=${pair#*:}
    r=$(report_of r3 "$app")
    lost=$((sent[$s] - $(field "$r" received)))
    dup=$(field "$r" duplicated) reo=$(field "$r" reordered)
    echo "r3 (stopped) from $app: received $(field "$r" received) of ${sent[$s]}, lost $lost," \
      "duplicated $dup, reordered $reo"
    stopped_lost=$((stopped_lost + lost))
    stopped_wrong=$((stopped_wrong + dup + reo))
    stopped_total=$((stopped_total + sent[$s]))
  done
  read -r r3_reports r3_reported_lost <<<"$(errors_of r3)"
  echo "r3 (stopped): $r3_reports error reports, $r3_reported_lost messages reported lost"
  grep '^error ' "$tmp/r3.out" | sed 's/^/  r3 /' | head -5 || true
  sender_reports=()
  for s in s1 s2; do
    read -r n _ <<<"$(errors_of "$s")"
    sender_reports+=("$n")
    echo "$s: $n error reports"
    grep '^error ' "$tmp/$s.out" | sed "s/^/  $s /" | head -3 || true
  done
  report_memory s1 s2 r1 r2 r3
  goal "$(awk -v p="$least_pct" 'BEGIN {print ((p >= 90) ? 1 : 0)}')" \
    "stopped $stop s: the other receivers' least rate in any second $least_pct% of nominal (target >= 90%)"
  goal "$(awk -v m="$worst_send" 'BEGIN {print ((m <= 1000) ? 1 : 0)}')" \
    "stopped $stop s: the longest single Send $worst_send ms (target <= 1000 ms)"
  goal $((stopped_wrong == 0)) \
    "stopped $stop s: the stopped receiver got $stopped_wrong duplicated or reordered (target 0)"
  if ((stop <= 10)); then
    goal $((stopped_lost == 0)) \
      "stopped $stop s: the stopped receiver lost $stopped_lost of $stopped_total (target 0)"
  else
    goal $((stopped_lost == r3_reported_lost)) \
      "stopped $stop s: the stopped receiver lost $stopped_lost of $stopped_total, its error listeners reported $r3_reported_lost in $r3_reports reports (target: the same number)"
    goal $(( ${sender_reports[0]} == 1 && ${sender_reports[1]} == 1 )) \
      "stopped $stop s: the senders' error listeners heard of it ${sender_reports[0]} and ${sender_reports[1]} times (target once each)"
  fi
  goal $((peak_max_kb <= 262144)) \
    "stopped $stop s: largest peak memory $((peak_max_kb / 1024)) MB (target <= 256 MB)"
  stop_bus
done
print_summary
