#!/usr/bin/env bash
# Installs the build tree under a temporary prefix and checks what a host and a desktop session
# find there: the headers in their own folder, reachable through the CMake package and the
# pkg-config file by their plain names; the router's activation file and systemd user unit
# naming the installed router. Usage: install_test.sh <build dir> <source dir>
set -euo pipefail
build=$1
source=$2
tmp=$(mktemp -d /tmp/tesral-install-XXXXXX)
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >"$tmp/install.log" || { cat "$tmp/install.log"; exit 1; }

# Nothing with a generic name straight in include/.
[[ $(ls "$prefix/include") == TesralMessage ]] || fail "include/ holds: $(ls "$prefix/include")"
for header in TesralMessageLib.h VxServiceManagerAPI.h BoundaryTypes.h; do
  [[ -f $prefix/include/TesralMessage/$header ]] || fail "$header not installed"
done

cmake -S "$source/tests/install/consumer" -B "$tmp/consumer" -DCMAKE_PREFIX_PATH="$prefix" \
  >"$tmp/consumer.log" 2>&1 || { cat "$tmp/consumer.log"; fail "find_package failed"; }
cmake --build "$tmp/consumer" >>"$tmp/consumer.log" 2>&1 ||
  { cat "$tmp/consumer.log"; fail "the CMake consumer did not build"; }
LD_LIBRARY_PATH=$prefix/lib "$tmp/consumer/consumer" || fail "the CMake consumer failed"

cflags=$(PKG_CONFIG_PATH=$prefix/lib/pkgconfig pkg-config --cflags --libs TesralMessage)
# shellcheck disable=SC2086
c++ -std=c++17 "$source/tests/install/consumer/consumer.cpp" $cflags -o "$tmp/pc-consumer" ||
  fail "the pkg-config consumer did not build"
LD_LIBRARY_PATH=$prefix/lib "$tmp/pc-consumer" || fail "the pkg-config consumer failed"

router=$prefix/libexec/zarn-router
[[ -x $router ]] || fail "the router is not installed"
unit=$prefix/lib/systemd/user/zarn-router.service
activation=$prefix/share/dbus-1/services/com.orvix.zarn.Router.service
[[ -f $unit ]] || fail "no user unit at $unit"
for line in "Type=dbus" "BusName=com.orvix.zarn.Router" "ExecStart=$router"; do
  grep -qxF "$line" "$unit" || fail "the unit lacks $line"
done
for line in "Name=com.orvix.zarn.Router" "Exec=$router" "SystemdService=zarn-router.service"; do
  grep -qxF "$line" "$activation" || fail "the activation file lacks $line"
done
if command -v systemd-analyze >/dev/null; then
  systemd-analyze verify --man=no "$unit" || fail "systemd finds fault with the unit"
fi
"$router" --help >/dev/null || fail "the installed router does not run"

# A private bus for the installed package in one line: its own configuration, activating the
# installed router and nothing else. The XDG directories are the test's, not the machine's.
session=$prefix/share/zarn/session.conf
private_activation=$prefix/share/zarn/services/com.orvix.zarn.Router.service
[[ -f $session ]] || fail "no private bus configuration at $session"
grep -qxF "  <servicedir>$prefix/share/zarn/services</servicedir>" "$session" ||
  fail "the private bus configuration does not name share/zarn/services"
grep -qxF "Exec=$router" "$private_activation" || fail "the private activation file lacks Exec=$router"
if [[ -x $prefix/bin/tesral ]]; then
  # The library was built to find the service library at a relative path: give it one.
  work=$tmp/work
  mkdir -p "$work"
  mkdir -p "$tmp/xdg/data" "$tmp/xdg/config" "$tmp/xdg/runtime"
  chmod 700 "$tmp/xdg/runtime"
  smlib=$(sed -n 's/^TESRAL_SERVICE_MANAGER_LIBRARY:[A-Z]*=//p' "$build/CMakeCache.txt")
  if [[ $smlib != /* ]]; then
    mkdir -p "$work/$(dirname "$smlib")"
    ln -sf "$prefix/lib/zarn/ServiceManager-Launcher.so" "$work/$smlib"
  fi
  out=$(cd "$work" && env -u DBUS_SESSION_BUS_ADDRESS XDG_DATA_HOME="$tmp/xdg/data" \
    XDG_DATA_DIRS="$tmp/xdg/data" XDG_CONFIG_HOME="$tmp/xdg/config" \
    XDG_RUNTIME_DIR="$tmp/xdg/runtime" \
    timeout 60 dbus-run-session --config-file="$session" -- "$prefix/bin/tesral" endpoints 2>&1) ||
    fail "tesral endpoints on the installed private bus: $out"
  grep -q "(this process)" <<<"$out" || fail "tesral endpoints listed no endpoint: $out"
fi
echo "install layout as expected under $prefix"
