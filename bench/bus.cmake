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

set(TESRAL_BENCH_WORK_DIR ${CMAKE_CURRENT_BINARY_DIR}/bus/work)
get_filename_component(_bench_servicelib_dir
  ${TESRAL_BENCH_WORK_DIR}/${TESRAL_SERVICE_MANAGER_LIBRARY} DIRECTORY)
file(MAKE_DIRECTORY ${_bench_servicelib_dir})
file(CREATE_LINK ${PROJECT_BINARY_DIR}/zarn/launcher/ServiceManager-Launcher.so
  ${TESRAL_BENCH_WORK_DIR}/${TESRAL_SERVICE_MANAGER_LIBRARY} SYMBOLIC)

add_executable(bus_bench
  ${CMAKE_CURRENT_SOURCE_DIR}/bus/BusBenchmark.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/bus/CpuMeter.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/bus/EchoHost.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/bus/HostClient.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/bus/PeerProcess.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/bus/RatioReporter.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/bus/RawClient.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/bus/RawPeer.cpp
  ${PROJECT_SOURCE_DIR}/tests/e2e/ChildProcess.cpp
  ${PROJECT_SOURCE_DIR}/tests/e2e/PrivateBus.cpp)
target_include_directories(bus_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/e2e)
target_link_libraries(bus_bench PRIVATE TesralMessage benchmark::benchmark
  PkgConfig::TESRAL_BENCH_SYSTEMD)
target_compile_definitions(bus_bench PRIVATE
  "TESRAL_BENCH_SESSION_CONF=\"${PROJECT_BINARY_DIR}/zarn/dbus/session.conf\""
  "TESRAL_BENCH_WORK_DIR=\"${TESRAL_BENCH_WORK_DIR}\"")
foreach(_bench_target zarn_launcher zarn-router)
  if(TARGET ${_bench_target})
    add_dependencies(bus_bench ${_bench_target})
  endif()
endforeach()
