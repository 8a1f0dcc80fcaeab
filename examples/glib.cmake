# A host on a GLib main loop, which the test suite runs end to end on a private bus.
pkg_check_modules(TESRAL_EXAMPLE_GLIB REQUIRED IMPORTED_TARGET glib-2.0)
add_executable(glib_host ${CMAKE_CURRENT_SOURCE_DIR}/glib_host.cpp)
target_link_libraries(glib_host PRIVATE TesralMessage PkgConfig::TESRAL_EXAMPLE_GLIB)
