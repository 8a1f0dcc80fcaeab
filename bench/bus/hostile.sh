#!/usr/bin/env bash
# Participants that misbehave, and how much they slow everyone else: one sender streams 1 KiB
# messages at full speed to two receivers for SECONDS (default 20) per phase, on a fresh bus
# each time, alone (the baseline) between every two of the others, which run beside each of:
#   never-read      a raw connection that subscribes to every event and never reads
#   blocked-host    a participant whose listener never returns (it stops reading)
#   forge-consumed  a raw connection that acknowledges one event of everyone and then nothing
#   flood-ids       a raw connection sending unicast events and acknowledgements under a new
#                   service id each, as fast as the bus takes them
#   direct-junk     a process connecting to every direct socket as fast as it can, each time
#                   with a Hello naming another participant, an event before any Hello, or the
#                   header of a huge Hello
# For each: the receivers' rate (what the slower receiver got, over the time the sender
# streamed; the sender streams for at least SECONDS, longer when a Send blocks) against the
# mean of the baselines just before and just after it (the machine's own speed drifts by more
# than the goal over a whole run), what the receivers lost and the error reports anyone had,
# the sender's longest single Send, and the peak memory of every process on the path. One
# summary line per goal, with the target.
# TESRAL_TEST_BUS=broker runs it on a private dbus-broker; TESRAL_TRANSPORT picks the
# launcher's transport.
# Usage: bench/bus/hostile.sh [build dir, default build/plain] [seconds per phase] [phases]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build/plain}" && pwd)
seconds=${2:-20}
phases=${3:-baseline never-read baseline blocked-host baseline forge-consumed baseline flood-ids baseline direct-junk baseline}
source "$root/bench/bus/lib.sh"

# Per phase run, in order.
declare -a ran=() rate_of=() send_of=() memory_of=()
run_phase() {
  local phase=$1 extra=()
  echo "== $phase: one sender at full speed to two receivers for $seconds s $label"
  start_bus
  for name in r1 r2; do start_host "$name" "${name^^}"; done
  case $phase in
    blocked-host) start_host bad BAD; command_host bad block; extra=(bad) ;;
    never-read | forge-consumed | flood-ids | direct-junk) start_hostile bad "$phase"; extra=(bad) ;;
  esac
  start_host sender KEBO
  join_all r1 r2 sender
  command_host sender "stream-for $seconds 0 1024"
  local line sent elapsed least="" name r got
  line=$(wait_line sender streamed $((seconds + 300)))
  sent=$(echo "$line" | awk '{print $2}')
  elapsed=$(echo "$line" | awk '{print $4}')
  send_of+=("$(echo "$line" | awk '{print $6}')")
  echo "sender: $line"
  for name in r1 r2; do
    r=$(report_of "$name" KEBO)
    got=$(awk -v n="$(field "$r" received)" -v t="$elapsed" 'BEGIN {printf "%d", n / t}')
    echo "$name: received $(field "$r" received) of $sent in $elapsed s: $got/s," \
      "least in a second $(field "$r" min) (lost $((sent - $(field "$r" received))))"
    if [[ -z $least ]] || ((got < least)); then least=$got; fi
  done
  local reports
  for name in sender r1 r2; do
    read -r reports _ <<<"$(errors_of "$name")"
    echo "$name: $reports error reports"
    grep '^error ' "$tmp/$name.out" | sed "s/^/  $name /" | head -3 || true
  done
  report_memory sender r1 r2 "${extra[@]}"
  memory_of+=("$peak_max_kb")
  rate_of+=("$least")
  ran+=("$phase")
  stop_bus
}

# The rate of the nearest baseline run before (step -1) or after (step 1) run i; empty if none.
nearest_baseline() {
  local j
  for ((j = $1 + $2; j >= 0 && j < ${#ran[@]}; j += $2)); do
    if [[ ${ran[j]} == baseline ]]; then
      echo "${rate_of[j]}"
      return
    fi
  done
}

for phase in $phases; do run_phase "$phase"; done
baselines=()
for i in "${!ran[@]}"; do
  [[ ${ran[i]} == baseline ]] && baselines+=("${rate_of[i]}")
done
echo "baseline: $(printf '%s\n' "${baselines[@]}" | awk '{s += $1} END {printf "%d", NR ? s / NR : 0}')/s" \
  "(the mean of ${#baselines[@]} runs)"
for i in "${!ran[@]}"; do
  phase=${ran[i]}
  [[ $phase == baseline ]] && continue
  before=$(nearest_baseline "$i" -1)
  after=$(nearest_baseline "$i" 1)
  base=$(awk -v b="$before" -v a="$after" 'BEGIN {
    n = (b != "") + (a != ""); printf "%d", (n > 0 ? (b + a) / n : 0) }')
  echo "baseline around $phase: $base/s (before ${before:-none}, after ${after:-none})"
  slowed=$(awk -v b="$base" -v r="${rate_of[i]}" 'BEGIN {printf "%.1f", (b > 0 ? 100 * (1 - r / b) : 100)}')
  goal "$(awk -v s="$slowed" 'BEGIN {print ((s <= 10) ? 1 : 0)}')" \
    "hostile $phase: the receivers' rate ${rate_of[i]}/s against $base/s alone, slowed by $slowed% (target <= 10%)"
  goal "$(awk -v m="${send_of[i]}" 'BEGIN {print ((m <= 1000) ? 1 : 0)}')" \
    "hostile $phase: the longest single Send ${send_of[i]} ms (target <= 1000 ms)"
  goal $((memory_of[i] <= 262144)) \
    "hostile $phase: largest peak memory $((memory_of[i] / 1024)) MB (target <= 256 MB)"
done
print_summary
