# Tests of the service-manager client against real libraries opened with dlopen. The client opens
# its library once per process, so every variant of the double gets its own working directory
# and its own test process; the library sits there at the relative path the client was built with.
cmake_path(IS_ABSOLUTE TESRAL_SERVICE_MANAGER_LIBRARY smlib_absolute)
if(smlib_absolute)
  message(STATUS "servicemgr tests skipped: the service library path is absolute")
  return()
endif()

cmake_path(GET TESRAL_SERVICE_MANAGER_LIBRARY PARENT_PATH smlib_parent)
cmake_path(GET TESRAL_SERVICE_MANAGER_LIBRARY FILENAME smlib_name)
set(smlib_root ${CMAKE_CURRENT_BINARY_DIR}/servicemgr)

add_executable(servicemgr_tests ${CMAKE_CURRENT_SOURCE_DIR}/servicemgr/ServiceManagerTest.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/servicemgr/FailingAllocation.cpp)
target_include_directories(servicemgr_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/servicemgr
  ${PROJECT_SOURCE_DIR}/servicemgr)
target_compile_definitions(servicemgr_tests
  PRIVATE "SERVICEMGR_TEST_LIBRARY_PATH=\"${TESRAL_SERVICE_MANAGER_LIBRARY}\"")
target_link_libraries(servicemgr_tests PRIVATE TesralMessageObjects GTest::gtest_main
  ${CMAKE_DL_LIBS})

# Each variant: its directory, the gtest suite it runs and the compile definitions of the double.
set(smlib_variants full notwo noterminate2 nofree empty)
set(smlib_full_suite FullLibrary)
set(smlib_full_defines SMD_WITH_TWO SMD_WITH_TERMINATE2 SMD_WITH_FREE)
set(smlib_notwo_suite LibraryWithoutTheTwoFunctions)
set(smlib_notwo_defines SMD_WITH_TERMINATE2 SMD_WITH_FREE)
set(smlib_noterminate2_suite LibraryWithoutTerminate2)
set(smlib_noterminate2_defines SMD_WITH_TWO SMD_WITH_FREE)
set(smlib_nofree_suite LibraryWithoutFreeFunctions)
set(smlib_nofree_defines SMD_WITH_TWO SMD_WITH_TERMINATE2)
set(smlib_empty_suite EmptyLibrary)
set(smlib_empty_defines SMD_EMPTY)
foreach(variant IN LISTS smlib_variants)
  set(suite ${smlib_${variant}_suite})
  set(defines ${smlib_${variant}_defines})
  set(target servicemgr_double_${variant})
  add_library(${target} MODULE ${CMAKE_CURRENT_SOURCE_DIR}/servicemgr/ServiceLibDouble.cpp)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/servicemgr
    ${CMAKE_CURRENT_SOURCE_DIR}/servicemgr)
  target_compile_definitions(${target} PRIVATE ${defines})
  set_target_properties(${target} PROPERTIES
    PREFIX "" SUFFIX "" OUTPUT_NAME ${smlib_name}
    LIBRARY_OUTPUT_DIRECTORY ${smlib_root}/${variant}/${smlib_parent})
  add_dependencies(servicemgr_tests ${target})
  add_test(NAME servicemgr.${variant}
    COMMAND servicemgr_tests --gtest_filter=${suite}.*
    WORKING_DIRECTORY ${smlib_root}/${variant})
endforeach()

# A file at the library path that the loader refuses.
file(WRITE ${smlib_root}/notlibrary/${TESRAL_SERVICE_MANAGER_LIBRARY} "this is not a library\n")
add_test(NAME servicemgr.notlibrary
  COMMAND servicemgr_tests --gtest_filter=FileThatIsNotALibrary.*
  WORKING_DIRECTORY ${smlib_root}/notlibrary)

# Nothing at the library path.
file(MAKE_DIRECTORY ${smlib_root}/notinstalled)
file(REMOVE_RECURSE ${smlib_root}/notinstalled/${TESRAL_SERVICE_MANAGER_LIBRARY})
add_test(NAME servicemgr.notinstalled
  COMMAND servicemgr_tests --gtest_filter=LibraryNotInstalled.*:FileChecks.*
  WORKING_DIRECTORY ${smlib_root}/notinstalled)

# Nothing at the built-in path, and the environment names the full double elsewhere.
add_test(NAME servicemgr.fromenvironment
  COMMAND servicemgr_tests --gtest_filter=LibraryFromTheEnvironment.*
  WORKING_DIRECTORY ${smlib_root}/notinstalled)
set_tests_properties(servicemgr.fromenvironment PROPERTIES ENVIRONMENT
  "TESRAL_SERVICE_MANAGER_LIBRARY=${smlib_root}/full/${TESRAL_SERVICE_MANAGER_LIBRARY}")

# The library path runs through a regular file, so stat fails with ENOTDIR rather than ENOENT.
if(smlib_parent)
  file(MAKE_DIRECTORY ${smlib_root}/notdir)
  file(REMOVE_RECURSE ${smlib_root}/notdir/${smlib_parent})
  file(WRITE ${smlib_root}/notdir/${smlib_parent} "a regular file, not a directory\n")
  add_test(NAME servicemgr.notdir
    COMMAND servicemgr_tests --gtest_filter=LibraryBehindARegularFile.*
    WORKING_DIRECTORY ${smlib_root}/notdir)
endif()
