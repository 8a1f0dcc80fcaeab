# The README's host-message example, against the shared library as a host links it.
add_executable(host_message_example ${PROJECT_SOURCE_DIR}/examples/host_message_example.cpp)
target_link_libraries(host_message_example PRIVATE TesralMessage::TesralMessage)
# The same example through the C++ layer.
add_executable(host_message_layer_example
  ${PROJECT_SOURCE_DIR}/examples/host_message_layer_example.cpp)
target_link_libraries(host_message_layer_example PRIVATE TesralMessage::TesralMessage)
