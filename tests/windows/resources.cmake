# launcher.exe's resources: the runner's own resource script, compiled by the cross tools and read
# back through the Windows API by a program linked with it. The Windows build compiles the same
# script natively.
find_program(LAUNCHER_MINGW_WINDRES NAMES x86_64-w64-mingw32-windres)
if(NOT LAUNCHER_MINGW_WINDRES)
  set(missing "x86_64-w64-mingw32-windres not found, so launcher.exe's resources were not checked.")
  message(WARNING "${missing}")
  set(fail_script ${CMAKE_CURRENT_BINARY_DIR}/missing_windres.cmake)
  file(WRITE ${fail_script} "message(FATAL_ERROR [[${missing}]])\n")
  add_test(NAME windows.resources.windres COMMAND ${CMAKE_COMMAND} -P ${fail_script})
  return()
endif()

# No --codepage: like the Windows build, the script must declare its UTF-8 itself.
set(launcher_resources ${CMAKE_CURRENT_BINARY_DIR}/launcher_resources.o)
add_test(NAME windows.resources.compile
  COMMAND ${LAUNCHER_MINGW_WINDRES} -O coff -i ${LAUNCHER_RESOURCE_SCRIPT} -o ${launcher_resources})
set_tests_properties(windows.resources.compile PROPERTIES FIXTURES_SETUP launcher_resources)

set(version_check_exe ${CMAKE_CURRENT_BINARY_DIR}/version_resource_check.exe)
add_test(NAME windows.link.version_resource_check
  COMMAND ${LAUNCHER_MINGW_CXX} ${cross_flags} -static -municode
    ${CMAKE_CURRENT_SOURCE_DIR}/version_resource_check.cpp ${launcher_resources}
    -lversion -lgdi32 -o ${version_check_exe})
set_tests_properties(windows.link.version_resource_check PROPERTIES
  FIXTURES_REQUIRED launcher_resources FIXTURES_SETUP version_resource_check_exe)

add_wine_test(version_resource_check version_resource_check_exe ${version_check_exe})

# The shipped icon must still be the brand mark the launcher draws (icon-maker is a host program).
add_test(NAME windows.resources.icon_is_brand_mark
  COMMAND icon-maker check ${CMAKE_SOURCE_DIR}/runner/resources/launcher.ico)
