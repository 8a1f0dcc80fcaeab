# The message catalogue: the message classes with their <data> bodies, and the factory that
# rebuilds messages from type strings and envelopes.
list(APPEND TESRAL_CATALOGUE_SOURCES
  ${PROJECT_SOURCE_DIR}/Source/Messages/OwnedText.cpp
  ${PROJECT_SOURCE_DIR}/Source/Messages/TargetQueryBody.cpp
  ${PROJECT_SOURCE_DIR}/Source/Messages/ErrorBody.cpp
  ${PROJECT_SOURCE_DIR}/Source/Messages/LaunchAppBody.cpp
  ${PROJECT_SOURCE_DIR}/Source/Messages/TargetListBody.cpp
  ${PROJECT_SOURCE_DIR}/Source/Messages/EndPointListBody.cpp
  ${PROJECT_SOURCE_DIR}/Source/Messages/SuiteMessageBody.cpp
  ${PROJECT_SOURCE_DIR}/Source/Messages/EndPointListXml.cpp
  ${PROJECT_SOURCE_DIR}/Source/Messages/ErrorMessage.cpp
  ${PROJECT_SOURCE_DIR}/Source/Messages/IsAppInstalledMessage.cpp
  ${PROJECT_SOURCE_DIR}/Source/Messages/IsAppRunningMessage.cpp
  ${PROJECT_SOURCE_DIR}/Source/Messages/GetAppPathMessage.cpp
  ${PROJECT_SOURCE_DIR}/Source/Messages/LaunchAppMessage.cpp
  ${PROJECT_SOURCE_DIR}/Source/Messages/GetTargetSpecifiersMessage.cpp
  ${PROJECT_SOURCE_DIR}/Source/Messages/GetEndPointsMessage.cpp
  ${PROJECT_SOURCE_DIR}/Source/Messages/SuiteMessage.cpp
  ${PROJECT_SOURCE_DIR}/Source/Messages/SuiteAddressing.cpp
  ${PROJECT_SOURCE_DIR}/Source/MessageUtil.cpp
)
