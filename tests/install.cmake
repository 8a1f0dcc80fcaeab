# The installed tree as hosts and a desktop session see it. Built against a sanitizer runtime
# the library cannot be linked by a plain host, so the check runs in plain builds only.
if(TESRAL_SANITIZE OR NOT TESRAL_BUILD_ZARN OR APPLE)
  return()
endif()
add_test(NAME install.LayoutServesHostsAndTheDesktopSession
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/install/install_test.sh ${PROJECT_BINARY_DIR}
          ${PROJECT_SOURCE_DIR})
set_tests_properties(install.LayoutServesHostsAndTheDesktopSession PROPERTIES
  LABELS install TIMEOUT 300)
