# Host messages through the launcher and the router against raw sd-bus traffic on the same
# private bus, in one run (one binary that starts its own peers).
if(NOT TESRAL_BUILD_ZARN OR APPLE)
  return()
endif()
if(IS_ABSOLUTE "${TESRAL_SERVICE_MANAGER_LIBRARY}")
  message(STATUS "Bus benchmark not built: TESRAL_SERVICE_MANAGER_LIBRARY is absolute")
  return()
endif()

pkg_check_modules(TESRAL_BENCH_SYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
include(${PROJECT_SOURCE_DIR}/tests/e2e/launcher_work_dir.cmake)

set(TESRAL_BENCH_WORK_DIR ${CMAKE_CURRENT_BINARY_DIR}/bus/work)

add_executable(bus_bench
  ${CMAKE_CURRENT_SOURCE_DIR}/bus/BusBenchmark.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/bus/CpuMeter.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/bus/EchoHost.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/bus/HostClient.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/bus/PeerProcess.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/bus/RatioReporter.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/bus/RawClient.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/bus/RawPeer.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/bus/SocketPairPeer.cpp
  ${PROJECT_SOURCE_DIR}/tests/e2e/ChildProcess.cpp
  ${PROJECT_SOURCE_DIR}/tests/e2e/PrivateBus.cpp)
target_include_directories(bus_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/e2e ${B64_INCLUDE_DIR})
target_link_libraries(bus_bench PRIVATE TesralMessage benchmark::benchmark
  PkgConfig::TESRAL_BENCH_SYSTEMD ${B64_LIBRARY})
target_compile_definitions(bus_bench PRIVATE
  "TESRAL_BENCH_SESSION_CONF=\"${PROJECT_BINARY_DIR}/zarn/dbus/session.conf\""
  "TESRAL_BENCH_WORK_DIR=\"${TESRAL_BENCH_WORK_DIR}\""
  "TESRAL_E2E_PRIVATE_BROKER=\"${PROJECT_SOURCE_DIR}/scripts/private-broker\"")
tesral_launcher_work_dir(bus_bench ${TESRAL_BENCH_WORK_DIR})

# The reliability scripts' participants: a host that counts every message by sender and
# number, and a raw peer that misbehaves on the bus.
add_executable(bench_counting_host
  ${CMAKE_CURRENT_SOURCE_DIR}/bus/CountingHost.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/bus/CountingHostMain.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/bus/StreamTally.cpp)
target_link_libraries(bench_counting_host PRIVATE TesralMessage)
add_executable(bench_hostile_peer
  ${CMAKE_CURRENT_SOURCE_DIR}/bus/HostilePeer.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/bus/HostilePeerMain.cpp)
target_link_libraries(bench_hostile_peer PRIVATE PkgConfig::TESRAL_BENCH_SYSTEMD)
add_dependencies(bus_bench bench_counting_host bench_hostile_peer)

# The reliability scripts stay runnable: one second of the overload and of a hostile-peer
# baseline, to their summary lines. Nothing in it is timed or judged by its figures.
add_test(NAME bus_reliability_scripts_run_to_their_summary
  COMMAND bash -c "set -o pipefail; \
    '${CMAKE_CURRENT_SOURCE_DIR}/bus/overload.sh' '${PROJECT_BINARY_DIR}' 1 | grep '^overload: 0 of' >/dev/null && \
    '${CMAKE_CURRENT_SOURCE_DIR}/bus/hostile.sh' '${PROJECT_BINARY_DIR}' 1 baseline | grep '^baseline: ' >/dev/null")
set_tests_properties(bus_reliability_scripts_run_to_their_summary PROPERTIES
  LABELS bench-smoke TIMEOUT 120)
