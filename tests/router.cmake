# Unit tests of the router's parts: the routing table, the answers as the library reads them,
# the preference store, the desktop-entry registry, and the object table against the interface
# file. The router's behaviour on a live bus is covered by the end-to-end tests.
if(NOT TARGET ZarnRouterObjects)
  return()
endif()

add_executable(router_tests
  ${CMAKE_CURRENT_SOURCE_DIR}/router/AppRegistryTest.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/router/PreferenceStoreTest.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/router/RequestAnswererTest.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/router/RouterInterfaceTest.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/router/RouterLogTest.cpp)
target_link_libraries(router_tests PRIVATE ZarnRouterObjects GTest::gtest_main)
target_compile_definitions(router_tests PRIVATE
  "ZARN_ROUTER_INTERFACE_XML=\"${PROJECT_SOURCE_DIR}/zarn/dbus/com.orvix.zarn.Router1.xml\""
  "ZARN_PARTICIPANT_INTERFACE_XML=\"${PROJECT_SOURCE_DIR}/zarn/dbus/com.orvix.zarn.Participant1.xml\"")
gtest_discover_tests(router_tests PROPERTIES LABELS router)
