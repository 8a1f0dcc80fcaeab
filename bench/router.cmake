# The router's preference store against a 16 MiB file: a read that parses the whole file every
# time beside a read from the kept copy, and the same for writes, in one run.
if(NOT TARGET ZarnRouterObjects)
  return()
endif()
add_executable(bench_preferences ${CMAKE_CURRENT_SOURCE_DIR}/router/PreferenceBench.cpp)
target_link_libraries(bench_preferences PRIVATE ZarnRouterObjects TesralCatalogue
  benchmark::benchmark)
