# Reading long endpoint lists beside the floor of one parse of the same text, measured in one run.
add_executable(bench_endpoint_lists ${CMAKE_CURRENT_SOURCE_DIR}/catalogue/EndPointListsBench.cpp)
target_link_libraries(bench_endpoint_lists PRIVATE TesralCatalogue benchmark::benchmark)
