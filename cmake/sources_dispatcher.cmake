# The dispatcher: creation, listeners, sending, incoming events, the endpoint directory and the
# application queries.
list(APPEND TESRAL_SOURCES
  ${PROJECT_SOURCE_DIR}/Source/EndPointDirectory.cpp
  ${PROJECT_SOURCE_DIR}/Source/ListenerRegistry.cpp
  ${PROJECT_SOURCE_DIR}/Source/ReportThread.cpp
  ${PROJECT_SOURCE_DIR}/Source/ZARNEventListener.cpp
  ${PROJECT_SOURCE_DIR}/Source/TesralMessageController.cpp
)
# The parts of the C++ layer (TesralMessageLib.hpp) that live in the library.
list(APPEND TESRAL_SOURCES
  ${PROJECT_SOURCE_DIR}/Source/CppLayer.cpp
  ${PROJECT_SOURCE_DIR}/Source/DispatcherCore.cpp
  ${PROJECT_SOURCE_DIR}/Source/QueuedListener.cpp
)
