# Unit tests of the launcher's own decisions: which path each type takes, what the bus can
# carry, the flow window, and the direct connections' rules against in-memory sockets. Its behaviour on a live bus is covered by the end-to-end tests.
if(NOT TARGET ZarnLauncherObjects)
  return()
endif()

add_executable(launcher_tests
  ${CMAKE_CURRENT_SOURCE_DIR}/launcher/LauncherDecisionsTest.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/launcher/FlowWindowTest.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/launcher/DirectPlaneTest.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/launcher/ChangeCountTest.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/servicemgr/FailingAllocation.cpp)
target_include_directories(launcher_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/servicemgr)
target_link_libraries(launcher_tests PRIVATE ZarnLauncherObjects GTest::gtest_main)
gtest_discover_tests(launcher_tests TEST_PREFIX launcher. PROPERTIES LABELS threads)
