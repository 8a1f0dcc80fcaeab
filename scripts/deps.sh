# Sourced by scripts/test and scripts/demo: installs the Debian packages that the build, the
# tests and every documented feature need: the tool's bash completion (bash-completion), the
# second bus the tests and the demo run on (dbus-broker, beside dbus-daemon), and the peak memory
# the benchmarks under bench/bus measure (time).
TESRAL_PACKAGES=(g++ cmake make pkg-config librapidxml-dev libb64-dev libgtest-dev libgmock-dev
  libbenchmark-dev libsystemd-dev libglib2.0-dev libglib2.0-bin dbus-daemon dbus-bin systemd
  dbus-broker clang clang-format clang-tidy libclang-rt-14-dev libc++-dev libc++abi-dev googletest
  libcli11-dev nlohmann-json3-dev scdoc bash-completion time)

tesral_install_deps() {
  local missing=()
  local p
  for p in "${TESRAL_PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$p")
    fi
  done
  ((${#missing[@]} == 0)) && return 0
  if [[ $(id -u) -ne 0 ]]; then
    echo "Missing packages; install them with:" >&2
    echo "  sudo apt-get install -y ${missing[*]}" >&2
    return 1
  fi
  echo "== installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq && apt-get install -y -qq "${missing[@]}"
}
