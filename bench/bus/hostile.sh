#!/usr/bin/env bash
# Participants that misbehave, and how much they slow everyone else: one sender streams 1 KiB
# messages at full speed to two receivers for SECONDS (default 20) per phase, on a fresh bus
# each time, first alone (the baseline, measured again at the end), then beside each of:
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
# baseline's, what the receivers lost and the error reports anyone had, the sender's longest
# single Send, and the peak memory of every process on the
# path. One summary line per goal, with the target.
# TESRAL_TEST_BUS=broker runs it on a private dbus-broker; TESRAL_TRANSPORT picks the
# launcher's transport.
# Usage: bench/bus/hostile.sh [build dir, default build/plain] [seconds per phase] [phases]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build/plain}" && pwd)
seconds=${2:-20}
phases=${3:-baseline never-read blocked-host forge-consumed flood-ids direct-junk baseline}
source "$root/bench/bus/lib.sh"

declare -A rate_of=() send_of=() memory_of=()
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
  send_of[$phase]=$(echo "$line" | awk '{print $6}')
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
  memory_of[$phase]=$peak_max_kb
  if [[ -n ${rate_of[$phase]:-} ]]; then
    rate_of[$phase]=$(((rate_of[$phase] + least) / 2))
  else
    rate_of[$phase]=$least
  fi
  stop_bus
}

for phase in $phases; do run_phase "$phase"; done
base=${rate_of[baseline]:-0}
echo "baseline: $base/s"
for phase in $phases; do
  [[ $phase == baseline ]] && continue
  slowed=$(awk -v b="$base" -v r="${rate_of[$phase]}" 'BEGIN {printf "%.1f", (b > 0 ? 100 * (1 - r / b) : 100)}')
  goal "$(awk -v s="$slowed" 'BEGIN {print ((s <= 10) ? 1 : 0)}')" \
    "hostile $phase: the receivers' rate ${rate_of[$phase]}/s against $base/s alone, slowed by $slowed% (target <= 10%)"
  goal "$(awk -v m="${send_of[$phase]}" 'BEGIN {print ((m <= 1000) ? 1 : 0)}')" \
    "hostile $phase: the longest single Send ${send_of[$phase]} ms (target <= 1000 ms)"
  goal $((memory_of[$phase] <= 262144)) \
    "hostile $phase: largest peak memory $((memory_of[$phase] / 1024)) MB (target <= 256 MB)"
done
print_summary
