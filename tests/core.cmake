# Unit tests of the message core: owned texts, the envelope, endpoints, XML reading and host
# messages. They link the library's objects, so internals are reachable.
add_executable(core_tests
  ${CMAKE_CURRENT_SOURCE_DIR}/core/CommonTextsTest.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/core/EndPointTest.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/core/EnvelopeTest.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/core/XmlReadingTest.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/core/HostileTextTest.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/core/HostMessageTest.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/core/ReplacementTest.cpp)
target_link_libraries(core_tests PRIVATE TesralCatalogue GTest::gtest_main Threads::Threads)
gtest_discover_tests(core_tests TEST_PREFIX core. DISCOVERY_TIMEOUT 60)

# The README's example is built and run, so that it cannot drift from the library.
if(NOT TARGET host_message_example)
  include(${PROJECT_SOURCE_DIR}/examples/core.cmake)
endif()
add_test(NAME core.HostMessageExample COMMAND host_message_example)
add_test(NAME core.HostMessageLayerExample COMMAND host_message_layer_example)
