# Each installed header compiles on its own, as a host includes it: from one folder that holds
# the installed headers and nothing else, included twice (its guard), under the project's
# warnings and a few more that hosts commonly turn on. Building this target is the test.
set(TESRAL_HEADERS_DIR ${CMAKE_CURRENT_BINARY_DIR}/headers/include)
set(TESRAL_HEADER_SOURCES "")
foreach(header ${TESRAL_PUBLIC_HEADERS})
  get_filename_component(name ${header} NAME)
  configure_file(${PROJECT_SOURCE_DIR}/${header} ${TESRAL_HEADERS_DIR}/${name} COPYONLY)
  string(MAKE_C_IDENTIFIER ${name} id)
  set(source ${CMAKE_CURRENT_BINARY_DIR}/headers/${id}.cpp)
  file(CONFIGURE OUTPUT ${source} CONTENT "#include <${name}>\n#include <${name}>\n")
  list(APPEND TESRAL_HEADER_SOURCES ${source})
endforeach()
add_library(public_headers_alone OBJECT ${TESRAL_HEADER_SOURCES})
target_include_directories(public_headers_alone PRIVATE ${TESRAL_HEADERS_DIR})
target_compile_options(public_headers_alone PRIVATE -Wold-style-cast -Wundef
                                                    -Wzero-as-null-pointer-constant)
