# Unit tests of the message catalogue and the factory; they link the library's objects so that
# the internal endpoint-list message and the XML helpers are reachable.
add_executable(catalogue_tests
  ${CMAKE_CURRENT_SOURCE_DIR}/catalogue/BodyPropertyTest.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/catalogue/QueryAndErrorBodiesTest.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/catalogue/ListBodiesTest.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/catalogue/MessageUtilTest.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/catalogue/MessageTypesTest.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/catalogue/EndPointReadingTest.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/catalogue/WireTextsTest.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/catalogue/SuiteAddressingTest.cpp)
target_include_directories(catalogue_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/catalogue)
target_link_libraries(catalogue_tests PRIVATE TesralCatalogue GTest::gtest_main)
gtest_discover_tests(catalogue_tests)
