# Configures the project as a shop build (LAUNCHER_RELEASE=ON): with every development key, with
# only the package key left at its development value, without a package key (refused unless the
# builder says so), with a plain http built-in address, and with the site's own keys. Each refusal
# must name exactly the settings at fault.
# Run with -DSOURCE_DIR=... -DWORK_DIR=...
set(own_launch_key "site-own-launch-key-0123456789")
set(own_point "MTIzNDU2Nzg5MDEyMzQ1Njc4OTAxMjM0NTY3ODkwMTI=")
include(${SOURCE_DIR}/cmake/development_keys.cmake)

function(configure name expect_success expected_names unexpected_names)
  file(REMOVE_RECURSE ${WORK_DIR}/${name})
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/${name} -G Ninja
            -DLAUNCHER_BUILD_TESTING=OFF -DLAUNCHER_RELEASE=ON ${ARGN}
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors)
  file(REMOVE_RECURSE ${WORK_DIR}/${name})
  if(expect_success AND NOT result EQUAL 0)
    message(FATAL_ERROR "${name}: a release build with the site's own keys was refused:\n${errors}")
  endif()
  if(NOT expect_success AND result EQUAL 0)
    message(FATAL_ERROR "${name}: a release build with development keys configured")
  endif()
  foreach(setting IN LISTS expected_names)
    string(FIND "${errors}" "${setting}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "${name}: the refusal does not name ${setting}:\n${errors}")
    endif()
  endforeach()
  foreach(setting IN LISTS unexpected_names)
    string(FIND "${errors}" "${setting}" at)
    if(NOT at EQUAL -1)
      message(FATAL_ERROR "${name}: the refusal names ${setting}, which is the site's own:\n${errors}")
    endif()
  endforeach()
endfunction()

configure(defaults FALSE "LAUNCHER_LAUNCH_KEY;LAUNCHER_ENDPOINT_KEY_X/Y" "LAUNCHER_PACKAGE_KEY")
configure(package_key_left FALSE "LAUNCHER_PACKAGE_KEY_X/Y" "LAUNCHER_LAUNCH_KEY;LAUNCHER_ENDPOINT_KEY"
  -DLAUNCHER_LAUNCH_KEY=${own_launch_key}
  -DLAUNCHER_ENDPOINT_KEY_X=${own_point} -DLAUNCHER_ENDPOINT_KEY_Y=${own_point}
  -DLAUNCHER_PACKAGE_KEY_X=${LAUNCHER_DEVELOPMENT_KEY_X} -DLAUNCHER_PACKAGE_KEY_Y=${LAUNCHER_DEVELOPMENT_KEY_Y})
configure(own_keys TRUE "" ""
  -DLAUNCHER_LAUNCH_KEY=${own_launch_key}
  -DLAUNCHER_ENDPOINT_KEY_X=${own_point} -DLAUNCHER_ENDPOINT_KEY_Y=${own_point}
  -DLAUNCHER_PACKAGE_KEY_X=${own_point} -DLAUNCHER_PACKAGE_KEY_Y=${own_point})
configure(no_package_key FALSE "LAUNCHER_PACKAGE_KEY_X/Y;LAUNCHER_ALLOW_UNSIGNED_PACKAGES" "LAUNCHER_LAUNCH_KEY;LAUNCHER_ENDPOINT_KEY"
  -DLAUNCHER_LAUNCH_KEY=${own_launch_key}
  -DLAUNCHER_ENDPOINT_KEY_X=${own_point} -DLAUNCHER_ENDPOINT_KEY_Y=${own_point})
configure(unsigned_on_purpose TRUE "" ""
  -DLAUNCHER_LAUNCH_KEY=${own_launch_key}
  -DLAUNCHER_ENDPOINT_KEY_X=${own_point} -DLAUNCHER_ENDPOINT_KEY_Y=${own_point}
  -DLAUNCHER_ALLOW_UNSIGNED_PACKAGES=ON)
configure(http_address FALSE "LAUNCHER_API_FALLBACK_URL" "LAUNCHER_API_PRIMARY_URL;LAUNCHER_PACKAGE_KEY"
  -DLAUNCHER_LAUNCH_KEY=${own_launch_key}
  -DLAUNCHER_ENDPOINT_KEY_X=${own_point} -DLAUNCHER_ENDPOINT_KEY_Y=${own_point}
  -DLAUNCHER_PACKAGE_KEY_X=${own_point} -DLAUNCHER_PACKAGE_KEY_Y=${own_point}
  -DLAUNCHER_API_FALLBACK_URL=http://api.example-backup.cn)
