# Shared by the reliability scripts of bench/bus (sourced, not run): a private bus of the
# project's configuration (dbus-daemon, or dbus-broker with TESRAL_TEST_BUS=broker), the
# router where that bus cannot start it, counting hosts and hostile peers driven through
# fifos, and the memory and summary lines. Every process it starts is stopped on exit.
# Expects $build (the build tree) to be set by the script.

host_bin="$build/bench/bench_counting_host"
hostile_bin="$build/bench/bench_hostile_peer"
broker_script="$root/scripts/private-broker"
router_bin="$build/zarn/router/zarn-router"
work="$build/bench/bus/work"
conf="$build/zarn/dbus/session.conf"
for f in "$host_bin" "$hostile_bin" "$broker_script" "$router_bin" "$conf"; do
  [[ -e $f ]] || { echo "missing $f: build the tree first (bus_bench and its helpers)" >&2; exit 1; }
done
bus_kind=${TESRAL_TEST_BUS:-daemon}
[[ $bus_kind == broker ]] || bus_kind=daemon
transport=${TESRAL_TRANSPORT:-default}
label="[transport $transport, dbus-$bus_kind]"

tmp=$(mktemp -d)
pids=()
names=()
cleanup() {
  stop_bus
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# start_bus: a fresh private bus; sets bus_pid (the process that routes messages) and
# router_pid, and exports the bus's environment.
start_bus() {
  local dir="$tmp/bus"
  rm -rf "$dir" && mkdir -p "$dir"
  mkdir -p "$dir"/{data-home,data-dir,config,runtime}
  chmod 700 "$dir/runtime"
  export XDG_DATA_HOME="$dir/data-home" XDG_DATA_DIRS="$dir/data-dir"
  export XDG_CONFIG_HOME="$dir/config" XDG_RUNTIME_DIR="$dir/runtime"
  if [[ $bus_kind == broker ]]; then
    : >"$tmp/broker.log"
    export DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/bus"
    # The bus fixture's broker, in a process group of its own (killed as a whole).
    setsid "$broker_script" "$conf" "$dir/bus" "$tmp/broker.log" </dev/null >/dev/null 2>&1 &
    broker_group=$!
    disown
    local launcher=""
    for _ in $(seq 200); do launcher=$(owner_pid org.freedesktop.DBus || true); [[ -n $launcher ]] && break; sleep 0.05; done
    [[ -n $launcher ]] || { echo "the broker did not start" >&2; exit 1; }
    # The bus names its launcher (which created the socket); the broker is the launcher's child.
    bus_pid=
    for _ in $(seq 100); do
      bus_pid=$(awk -v parent="$launcher" '$4 == parent && $2 == "(dbus-broker)" {print $1}' /proc/[0-9]*/stat 2>/dev/null | head -1 || true)
      [[ -n $bus_pid ]] && break
      sleep 0.05
    done
    # The broker activates only through a systemd manager: the router is started here.
    "$router_bin" --idle-exit=0 </dev/null >/dev/null 2>"$tmp/router.log" &
    router_pid=$!
    disown
    for _ in $(seq 200); do owner_pid com.orvix.zarn.Router >/dev/null && break; sleep 0.05; done
  else
    setsid dbus-daemon --config-file="$conf" --nofork --print-address=3 --print-pid=4 \
      3>"$dir/address" 4>"$dir/daemon.pid" 2>/dev/null &
    disown
    for _ in $(seq 200); do [[ -s $dir/address && -s $dir/daemon.pid ]] && break; sleep 0.05; done
    bus_pid=$(head -1 "$dir/daemon.pid")
    export DBUS_SESSION_BUS_ADDRESS=$(head -1 "$dir/address")
    router_pid=
  fi
}

stop_bus() {
  local p
  for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  pids=()
  names=()
  if [[ -n ${router_pid:-} ]]; then kill -9 "$router_pid" 2>/dev/null || true; fi
  local activated
  activated=$(owner_pid com.orvix.zarn.Router 2>/dev/null || true)
  [[ -n $activated ]] && kill -9 "$activated" 2>/dev/null || true
  router_pid=
  if [[ -n ${broker_group:-} ]]; then
    kill -9 -- "-$broker_group" 2>/dev/null || true
    broker_group=
  elif [[ -n ${bus_pid:-} ]]; then
    kill -9 -- "-$bus_pid" 2>/dev/null || kill -9 "$bus_pid" 2>/dev/null || true
  fi
  bus_pid=
  rm -f "$tmp"/*.in "$tmp"/*.out
}

# owner_pid <name>: the pid of the connection owning the name (fails when nobody does).
owner_pid() {
  busctl --address="$DBUS_SESSION_BUS_ADDRESS" call org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus GetConnectionUnixProcessID s "$1" 2>/dev/null | awk '{print $2}' | grep .
}

# start_peer <name> <dir> <stderr file> <command...>: runs the command in dir, reading commands
# from a fifo and writing <name>.out, and waits for its "ready" line. A stderr file of "-" means
# stderr goes to <name>.out as well.
start_peer() {
  local name=$1 dir=$2 err=$3
  shift 3
  mkfifo "$tmp/$name.in"
  if [[ $err == - ]]; then
    (cd "$dir" && exec "$@" <"$tmp/$name.in" >"$tmp/$name.out" 2>&1) &
  else
    (cd "$dir" && exec "$@" <"$tmp/$name.in" >"$tmp/$name.out" 2>"$err") &
  fi
  pids+=($!)
  names+=("$name")
  eval "pid_$name=$!"
  local fd
  exec {fd}>"$tmp/$name.in"
  eval "fd_$name=$fd"
  wait_line "$name" ready 30 >/dev/null
}

# start_host <name> <appId>: a counting host.
start_host() { start_peer "$1" "$work" "$tmp/$1.err" "$host_bin" "$2"; }

# start_hostile <name> <mode>: a hostile peer (see HostilePeer.h).
start_hostile() { start_peer "$1" . - "$hostile_bin" "$2"; }

# stop_one <name>: ends a host or peer (SIGKILL: a blocked host never returns).
stop_one() {
  local p fd
  eval "p=\$pid_$1; fd=\$fd_$1"
  kill -CONT "$p" 2>/dev/null || true
  kill -9 "$p" 2>/dev/null || true
  wait "$p" 2>/dev/null || true
  exec {fd}>&-
}

command_host() { local fd; eval "fd=\$fd_$1"; echo "$2" >&"$fd"; }

# wait_line <name> <prefix> <seconds>: prints the last line with that prefix.
wait_line() {
  local deadline=$((SECONDS + $3))
  while ((SECONDS < deadline)); do
    if grep -q "^$2" "$tmp/$1.out" 2>/dev/null; then grep "^$2" "$tmp/$1.out" | tail -1; return 0; fi
    sleep 0.1
  done
  echo "$1: no '$2' within $3 s" >&2
  return 1
}

# join_all <names...>: every host asks for its endpoint list, so that all know each other.
join_all() {
  local name
  for name in "$@"; do command_host "$name" refresh; done
  for name in "$@"; do wait_line "$name" endpoints 30 >/dev/null; done
  sleep 0.5
}

# report_of <name> <sender appId>: the host's report line for that sender once it settles
# (five reports over two seconds agree), "report - received=0 ..." when nothing came.
report_of() {
  local last="" now="" i same=0
  for i in $(seq 600); do
    command_host "$1" report
    sleep 0.5
    now=$(grep "^report $2 " "$tmp/$1.out" | tail -1)
    if [[ -n $now && $now == "$last" ]]; then
      same=$((same + 1))
      ((same >= 4)) && break
    else
      same=0
    fi
    last=$now
  done
  [[ -n $now ]] && echo "$now" || echo "report $2 received=0 duplicated=0 reordered=0 end=0 gaps=0 min=0 windows=0 mean=0"
}

# field <line> <key>: the value of key=value in a report line.
field() { local v=${1#* $2=}; echo "${v%% *}"; }

# errors_of <name>: "COUNT LOST" from the host's last report.
errors_of() {
  command_host "$1" report
  sleep 0.3
  grep '^errors ' "$tmp/$1.out" | tail -1 | cut -d' ' -f2-
}

peak_kb() { awk '/VmHWM/ {print $2}' "/proc/$1/status" 2>/dev/null || echo 0; }

# report_memory <names...>: peak memory of the bus, the router and the named processes, and
# the line against the goal; sets peak_max_kb.
report_memory() {
  local router line name p kb
  router=${router_pid:-$(owner_pid com.orvix.zarn.Router || true)}
  peak_max_kb=0
  line="peak memory (VmHWM): dbus-$bus_kind $(peak_kb "$bus_pid") kB"
  kb=$(peak_kb "$bus_pid"); ((kb > peak_max_kb)) && peak_max_kb=$kb
  if [[ -n $router ]]; then
    kb=$(peak_kb "$router"); ((kb > peak_max_kb)) && peak_max_kb=$kb
    line+=", router $kb kB"
  fi
  for name in "$@"; do
    eval "p=\$pid_$name"
    kb=$(peak_kb "$p"); ((kb > peak_max_kb)) && peak_max_kb=$kb
    line+=", $name $kb kB"
  done
  echo "$line"
  # What the broker logged of peers it dropped (its quota) since the bus started.
  local warnings=0
  # The log holds the journal's native records: a MESSAGE= line per entry; statistics and
  # start-up notes are left out.
  [[ $bus_kind == broker ]] && warnings=$(broker_warnings | wc -l)
  if ((warnings > 0)); then
    echo "broker warnings: $warnings, the first:"
    broker_warnings | head -3 | sed 's/^/  /' || true
  fi
}

broker_warnings() {
  tr -c '[:print:]\n' ' ' <"$tmp/broker.log" | grep '^MESSAGE=' |
    grep -v -e '^MESSAGE=Dispatched' -e '^MESSAGE=Ready' -e 'avesdropping' || true
}

# goal <met: 0|1> <text>: one summary line, kept for the end of the run.
summary=()
goal() {
  local verdict=MISSED
  [[ $1 == 1 ]] && verdict=met
  summary+=("$2: $verdict $label")
  echo "$2: $verdict $label"
}
print_summary() {
  echo "== summary"
  local line
  for line in "${summary[@]}"; do echo "$line"; done
}
