# The tesral command: its parts on their own, and the command against a private bus with the
# end-to-end fixture and test hosts.
if(NOT TARGET tesral)
  return()
endif()
find_package(nlohmann_json 3 CONFIG REQUIRED)

add_executable(tesral_tool_tests ${CMAKE_CURRENT_SOURCE_DIR}/tools/MessagePrinterTest.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tools/PayloadSourceTest.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tools/StreamedMessageTest.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tools/VerbTableTest.cpp)
target_link_libraries(tesral_tool_tests PRIVATE tesral_tool_objects GTest::gtest_main)
# The verb table's test reads the library's registry of message types.
target_include_directories(tesral_tool_tests PRIVATE ${PROJECT_SOURCE_DIR}/Source)
gtest_discover_tests(tesral_tool_tests DISCOVERY_TIMEOUT 60)

if(NOT TARGET tesral_test_host)
  return()
endif()

# A bus that cannot start the router: the build tree's bus configuration with an empty
# activation directory.
set(ZARN_DBUS_SERVICES_DIR ${CMAKE_CURRENT_BINARY_DIR}/tools/no-services)
file(MAKE_DIRECTORY ${ZARN_DBUS_SERVICES_DIR})
configure_file(${PROJECT_SOURCE_DIR}/zarn/dbus/session.conf.in
  ${CMAKE_CURRENT_BINARY_DIR}/tools/no-router-session.conf @ONLY)

set(_e2e ${CMAKE_CURRENT_SOURCE_DIR}/e2e)
add_executable(tesral_command_tests
  ${_e2e}/BusSession.cpp
  ${_e2e}/ChildProcess.cpp
  ${_e2e}/HostProcess.cpp
  ${_e2e}/PrivateBus.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tools/TesralCommandTest.cpp)
target_include_directories(tesral_command_tests PRIVATE ${_e2e})
target_link_libraries(tesral_command_tests PRIVATE GTest::gtest_main PkgConfig::TESRAL_E2E_SYSTEMD
  nlohmann_json::nlohmann_json Threads::Threads)
target_compile_definitions(tesral_command_tests PRIVATE
  "TESRAL_E2E_HOST_PROGRAM=\"$<TARGET_FILE:tesral_test_host>\""
  "TESRAL_E2E_SESSION_CONF=\"${PROJECT_BINARY_DIR}/zarn/dbus/session.conf\""
  "TESRAL_E2E_WORK_DIR=\"${TESRAL_E2E_WORK_DIR}\""
  "TESRAL_E2E_PRIVATE_BROKER=\"${PROJECT_SOURCE_DIR}/scripts/private-broker\""
  "TESRAL_COMMAND=\"$<TARGET_FILE:tesral>\""
  "TESRAL_COMPLETION=\"${PROJECT_SOURCE_DIR}/tools/tesral/tesral.bash\""
  "TESRAL_NO_ROUTER_SESSION_CONF=\"${CMAKE_CURRENT_BINARY_DIR}/tools/no-router-session.conf\"")
add_dependencies(tesral_command_tests tesral tesral_test_host)
tesral_launcher_work_dir(tesral_command_tests ${TESRAL_E2E_WORK_DIR})
gtest_discover_tests(tesral_command_tests
  PROPERTIES LABELS e2e TIMEOUT 180
  DISCOVERY_TIMEOUT 60)
