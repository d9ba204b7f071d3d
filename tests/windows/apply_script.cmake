# The launcher's batch apply script, written by the launcher's own code and run by Wine's cmd
# exactly as the launcher starts it, over folders whose names hold what breaks naive scripts.
set(apply_marker_exe ${CMAKE_CURRENT_BINARY_DIR}/apply_marker.exe)
add_test(NAME windows.link.apply_marker
  COMMAND ${LAUNCHER_MINGW_CXX} ${cross_flags} -static -municode
    ${CMAKE_CURRENT_SOURCE_DIR}/apply_marker.cpp -o ${apply_marker_exe})
set_tests_properties(windows.link.apply_marker PROPERTIES FIXTURES_SETUP apply_marker_exe)

add_executable(apply_script_wine_test ${CMAKE_CURRENT_SOURCE_DIR}/apply_script_wine_test.cpp)
target_link_libraries(apply_script_wine_test PRIVATE test_support app)
target_compile_definitions(apply_script_wine_test PRIVATE
  WINE_LOADER="${LAUNCHER_WINE}" APPLY_MARKER_EXE="${apply_marker_exe}")
add_test(NAME windows.run.apply_script COMMAND apply_script_wine_test)
# Wine decodes the environment in the locale's encoding; the paths are UTF-8.
set_tests_properties(windows.run.apply_script PROPERTIES
  FIXTURES_REQUIRED "wine_prefix;apply_marker_exe"
  ENVIRONMENT "${LAUNCHER_WINE_ENVIRONMENT};LANG=C.UTF-8;LC_ALL=C.UTF-8;QT_QPA_PLATFORM=offscreen"
  RESOURCE_LOCK wine
  TIMEOUT 300)
