# The message core: texts and buffers, the base message and its envelope, endpoints, XML reading
# and the host message with the payload codec that the payload families share.
list(APPEND TESRAL_CATALOGUE_SOURCES
  ${PROJECT_SOURCE_DIR}/Source/EndPoint.cpp
  ${PROJECT_SOURCE_DIR}/Source/Messages/TesralMessageCommon.cpp
  ${PROJECT_SOURCE_DIR}/Source/Messages/ParsedXml.cpp
  ${PROJECT_SOURCE_DIR}/Source/Messages/XmlScan.cpp
  ${PROJECT_SOURCE_DIR}/Source/Messages/XmlSink.cpp
  ${PROJECT_SOURCE_DIR}/Source/Messages/XmlPrinter.cpp
  ${PROJECT_SOURCE_DIR}/Source/Messages/TesralMessage.cpp
  ${PROJECT_SOURCE_DIR}/Source/Messages/PayloadCodec.cpp
  ${PROJECT_SOURCE_DIR}/Source/Messages/HostMessageBody.cpp
  ${PROJECT_SOURCE_DIR}/Source/Messages/HostMessage.cpp
)

# The one translation unit that instantiates the XML parser, whose recursion is the stack that
# reading needs: compiled optimised in every build type, so that the parser's frames, and with
# them the stack at the nesting limit, stay what the Reading tests measure (an unoptimised frame
# is nearly twice as large).
set_source_files_properties(${PROJECT_SOURCE_DIR}/Source/Messages/ParsedXml.cpp
  PROPERTIES COMPILE_OPTIONS "-O2")
