# Peak memory and stack of reading the costliest message shapes, beside each other in one run.
add_executable(bench_reading_footprint ${CMAKE_CURRENT_SOURCE_DIR}/reading/ReadingFootprintBench.cpp)
target_link_libraries(bench_reading_footprint PRIVATE TesralMessage Threads::Threads)
# The painted-stack measure is the reading tests' own.
target_include_directories(bench_reading_footprint PRIVATE ${PROJECT_SOURCE_DIR}/tests/core)
