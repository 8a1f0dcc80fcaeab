# End-to-end tests: real host processes, the launcher and the router, each test on a private
# session bus of its own. The hosts find the launcher at the relative service-library path, so
# they run in a work directory that holds a link to the built one.
if(NOT TESRAL_BUILD_ZARN OR APPLE)
  return()
endif()
if(IS_ABSOLUTE "${TESRAL_SERVICE_MANAGER_LIBRARY}")
  message(STATUS "End-to-end tests not registered: TESRAL_SERVICE_MANAGER_LIBRARY is absolute")
  return()
endif()

pkg_check_modules(TESRAL_E2E_SYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
include(${CMAKE_CURRENT_SOURCE_DIR}/e2e/launcher_work_dir.cmake)

set(TESRAL_E2E_WORK_DIR ${CMAKE_CURRENT_BINARY_DIR}/e2e/work)

add_executable(tesral_test_host ${CMAKE_CURRENT_SOURCE_DIR}/e2e/tesral_test_host.cpp)
target_link_libraries(tesral_test_host PRIVATE TesralMessage)

# A stand-in router that crosses every endpoint-list request with a push.
add_executable(tesral_crossing_router ${CMAKE_CURRENT_SOURCE_DIR}/e2e/crossing_router.cpp)
target_link_libraries(tesral_crossing_router PRIVATE ZarnBus)

add_executable(e2e_tests
  ${CMAKE_CURRENT_SOURCE_DIR}/e2e/BusSession.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/e2e/ChildProcess.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/e2e/HostProcess.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/e2e/PrivateBus.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/e2e/BusMessagingTest.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/e2e/BusApplicationsTest.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/e2e/BusRouterTest.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/e2e/BusRouterServiceTest.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/e2e/BusPushCrossingTest.cpp)
target_link_libraries(e2e_tests PRIVATE GTest::gtest_main PkgConfig::TESRAL_E2E_SYSTEMD)
target_compile_definitions(e2e_tests PRIVATE
  "TESRAL_E2E_HOST_PROGRAM=\"$<TARGET_FILE:tesral_test_host>\""
  "TESRAL_E2E_SESSION_CONF=\"${PROJECT_BINARY_DIR}/zarn/dbus/session.conf\""
  "TESRAL_E2E_WORK_DIR=\"${TESRAL_E2E_WORK_DIR}\""
  "TESRAL_E2E_PRIVATE_BROKER=\"${PROJECT_SOURCE_DIR}/scripts/private-broker\""
  "TESRAL_E2E_ROUTER_PROGRAM=\"$<TARGET_FILE:zarn-router>\""
  "TESRAL_E2E_CROSSING_ROUTER=\"$<TARGET_FILE:tesral_crossing_router>\""
  "TESRAL_E2E_ROUTER_UNIT=\"${PROJECT_BINARY_DIR}/zarn/dbus/systemd/zarn-router.service\""
  "TESRAL_E2E_ROUTER_ACTIVATION=\"${PROJECT_BINARY_DIR}/zarn/dbus/services/com.orvix.zarn.Router.service\"")
add_dependencies(e2e_tests tesral_test_host tesral_crossing_router)
tesral_launcher_work_dir(e2e_tests ${TESRAL_E2E_WORK_DIR})
gtest_discover_tests(e2e_tests
  PROPERTIES LABELS e2e TIMEOUT 180
  DISCOVERY_TIMEOUT 60)

# The GLib main-loop example host, end to end on a private bus.
if(TARGET glib_host)
  add_executable(e2e_glib_example_tests
    ${CMAKE_CURRENT_SOURCE_DIR}/e2e/ChildProcess.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/e2e/PrivateBus.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/e2e/GlibExampleTest.cpp)
  target_link_libraries(e2e_glib_example_tests PRIVATE GTest::gtest_main
                                                       PkgConfig::TESRAL_E2E_SYSTEMD)
  target_compile_definitions(e2e_glib_example_tests PRIVATE
    "TESRAL_E2E_GLIB_HOST=\"$<TARGET_FILE:glib_host>\""
    "TESRAL_E2E_SESSION_CONF=\"${PROJECT_BINARY_DIR}/zarn/dbus/session.conf\""
    "TESRAL_E2E_WORK_DIR=\"${TESRAL_E2E_WORK_DIR}\""
  "TESRAL_E2E_PRIVATE_BROKER=\"${PROJECT_SOURCE_DIR}/scripts/private-broker\"")
  add_dependencies(e2e_glib_example_tests glib_host)
  tesral_launcher_work_dir(e2e_glib_example_tests ${TESRAL_E2E_WORK_DIR})
  gtest_discover_tests(e2e_glib_example_tests PROPERTIES LABELS e2e TIMEOUT 180
    DISCOVERY_TIMEOUT 60)
endif()
