# tesral_launcher_work_dir(<target> <dir>): <target> runs programs in <dir> that load the service
# library at its relative path, TESRAL_SERVICE_MANAGER_LIBRARY. Makes <dir> hold a link there to
# the launcher this build makes, and builds the launcher and the router those programs start
# before <target>.
include_guard(GLOBAL)

function(tesral_launcher_work_dir target dir)
  get_filename_component(_servicelib_dir ${dir}/${TESRAL_SERVICE_MANAGER_LIBRARY} DIRECTORY)
  file(MAKE_DIRECTORY ${_servicelib_dir})
  file(CREATE_LINK ${PROJECT_BINARY_DIR}/zarn/launcher/ServiceManager-Launcher.so
    ${dir}/${TESRAL_SERVICE_MANAGER_LIBRARY} SYMBOLIC)
  foreach(_started zarn_launcher zarn-router)
    if(TARGET ${_started})
      add_dependencies(${target} ${_started})
    endif()
  endforeach()
endfunction()
