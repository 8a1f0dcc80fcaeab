# The service-manager client: finds, opens and calls the service library.
list(APPEND TESRAL_SOURCES
  ${PROJECT_SOURCE_DIR}/servicemgr/Diagnostics.cpp
  ${PROJECT_SOURCE_DIR}/servicemgr/VxServiceManagerAPI.cpp
)
