# The two example hosts that scripts/demo runs against each other on a private session bus.
foreach(_demo quibbet kebolt)
  add_executable(demo_${_demo} ${CMAKE_CURRENT_SOURCE_DIR}/demo_${_demo}.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/DemoHost.cpp)
  target_link_libraries(demo_${_demo} PRIVATE TesralMessage Threads::Threads)
endforeach()
