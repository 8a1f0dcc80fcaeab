# The dispatcher's parts on their own, without a service library; threaded, so they run under
# ThreadSanitizer too.
add_executable(dispatcher_unit_tests
  ${CMAKE_CURRENT_SOURCE_DIR}/dispatcher/ListenerRegistryTest.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/dispatcher/EndPointDirectoryTest.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/dispatcher/QueuedListenerTest.cpp)
target_link_libraries(dispatcher_unit_tests PRIVATE TesralMessageObjects GTest::gtest_main
                                                    Threads::Threads)
gtest_discover_tests(dispatcher_unit_tests PROPERTIES LABELS threads DISCOVERY_TIMEOUT 60)

# The dispatcher tests: the public interface of the shared library against a loopback stand-in
# for the service library, which the client opens at its relative library path from each test's
# working directory. All of them also run under ThreadSanitizer (label "threads").
if(IS_ABSOLUTE "${TESRAL_SERVICE_MANAGER_LIBRARY}")
  message(STATUS "dispatcher tests skipped: the service library path is absolute "
                 "(${TESRAL_SERVICE_MANAGER_LIBRARY}); they need a relative one")
  return()
endif()

set(DISPATCHER_TEST_DIR ${CMAKE_CURRENT_BINARY_DIR}/dispatcher)
set(DISPATCHER_WORK_DIR ${DISPATCHER_TEST_DIR}/work)
set(DISPATCHER_INSTALL_WORK_DIR ${DISPATCHER_TEST_DIR}/install_work)
get_filename_component(DISPATCHER_LIB_SUBDIR "${TESRAL_SERVICE_MANAGER_LIBRARY}" DIRECTORY)
get_filename_component(DISPATCHER_LIB_NAME "${TESRAL_SERVICE_MANAGER_LIBRARY}" NAME)
file(MAKE_DIRECTORY ${DISPATCHER_WORK_DIR} ${DISPATCHER_INSTALL_WORK_DIR})

add_library(tesral_dispatcher_loopback SHARED
  ${CMAKE_CURRENT_SOURCE_DIR}/dispatcher/LoopbackServiceLib.cpp)
target_include_directories(tesral_dispatcher_loopback PRIVATE ${PROJECT_SOURCE_DIR}/servicemgr)
target_link_libraries(tesral_dispatcher_loopback PRIVATE Threads::Threads)
set_target_properties(tesral_dispatcher_loopback PROPERTIES
  PREFIX ""
  OUTPUT_NAME "${DISPATCHER_LIB_NAME}"
  SUFFIX ""
  LIBRARY_OUTPUT_DIRECTORY "${DISPATCHER_WORK_DIR}/${DISPATCHER_LIB_SUBDIR}")

function(tesral_dispatcher_test_target name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE TesralMessage GTest::gtest_main ${CMAKE_DL_LIBS}
                                        Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    "TESRAL_TEST_SERVICE_LIBRARY=\"${TESRAL_SERVICE_MANAGER_LIBRARY}\""
    "LOOPBACK_LIBRARY_FILE=\"$<TARGET_FILE:tesral_dispatcher_loopback>\"")
  add_dependencies(${name} tesral_dispatcher_loopback)
endfunction()

tesral_dispatcher_test_target(tesral_dispatcher_tests
  ${CMAKE_CURRENT_SOURCE_DIR}/dispatcher/CreationTest.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/dispatcher/SendTest.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/dispatcher/RoutingTest.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/dispatcher/DirectoryTest.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/dispatcher/ThreadingTest.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/dispatcher/FailureTest.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/dispatcher/CppLayerTest.cpp)
# One process per test: the dispatcher and the opened library are process-wide.
gtest_discover_tests(tesral_dispatcher_tests
  WORKING_DIRECTORY ${DISPATCHER_WORK_DIR}
  PROPERTIES LABELS threads
  DISCOVERY_TIMEOUT 60)

tesral_dispatcher_test_target(tesral_dispatcher_install_test
  ${CMAKE_CURRENT_SOURCE_DIR}/dispatcher/InstallTest.cpp)
# One test in its own directory: it removes and puts back the library file there.
set(DISPATCHER_INSTALL_TEST
  DispatcherInstallation.CreateReturnsNullWhileTheLibraryIsAbsentAndSucceedsOnceItIsThere)
add_test(NAME ${DISPATCHER_INSTALL_TEST}
  COMMAND tesral_dispatcher_install_test
  WORKING_DIRECTORY ${DISPATCHER_INSTALL_WORK_DIR})
set_tests_properties(${DISPATCHER_INSTALL_TEST} PROPERTIES LABELS threads)

# Create's reason for each kind of unusable installation, each in a directory of its own.
tesral_dispatcher_test_target(tesral_dispatcher_create_failure_test
  ${CMAKE_CURRENT_SOURCE_DIR}/dispatcher/CreateFailureTest.cpp)
add_library(tesral_dispatcher_loopback_unregistering SHARED
  ${CMAKE_CURRENT_SOURCE_DIR}/dispatcher/LoopbackServiceLib.cpp)
target_include_directories(tesral_dispatcher_loopback_unregistering PRIVATE
  ${PROJECT_SOURCE_DIR}/servicemgr)
target_compile_definitions(tesral_dispatcher_loopback_unregistering PRIVATE
  LOOPBACK_WITHOUT_REGISTRATION)
target_link_libraries(tesral_dispatcher_loopback_unregistering PRIVATE Threads::Threads)
set_target_properties(tesral_dispatcher_loopback_unregistering PROPERTIES
  PREFIX "" OUTPUT_NAME "${DISPATCHER_LIB_NAME}" SUFFIX ""
  LIBRARY_OUTPUT_DIRECTORY "${DISPATCHER_TEST_DIR}/lacking/${DISPATCHER_LIB_SUBDIR}")
add_dependencies(tesral_dispatcher_create_failure_test tesral_dispatcher_loopback_unregistering)
file(MAKE_DIRECTORY ${DISPATCHER_TEST_DIR}/absent)
file(REMOVE_RECURSE ${DISPATCHER_TEST_DIR}/absent/${TESRAL_SERVICE_MANAGER_LIBRARY})
file(WRITE ${DISPATCHER_TEST_DIR}/notlibrary/${TESRAL_SERVICE_MANAGER_LIBRARY} "not a library\n")
foreach(_case absent:CreateFailureWithoutLibrary
              notlibrary:CreateFailureWithAFileThatIsNotALibrary
              lacking:CreateFailureWithALibraryLackingAFunction)
  string(REPLACE ":" ";" _case ${_case})
  list(GET _case 0 _dir)
  list(GET _case 1 _suite)
  add_test(NAME dispatcher.${_suite}
    COMMAND tesral_dispatcher_create_failure_test --gtest_filter=${_suite}.*
    WORKING_DIRECTORY ${DISPATCHER_TEST_DIR}/${_dir})
endforeach()
