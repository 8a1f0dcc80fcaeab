# The host-message path beside the libb64 floor, measured in one run.
add_executable(bench_host_message ${CMAKE_CURRENT_SOURCE_DIR}/core/HostMessageBench.cpp)
target_link_libraries(bench_host_message PRIVATE TesralCatalogue benchmark::benchmark)
