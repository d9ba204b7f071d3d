include(GoogleTest)

# add_launcher_test(NAME SOURCES a.cpp b.cpp LIBS lib1 lib2 [LOCKS resource...])
# Every test runs offscreen with its own environment; test_support supplies main(). Tests that
# share a machine-wide resource name it in LOCKS, and ctest never runs two of them at once
# (for example "pellamy_processes": ending every "pellamy.exe" of the user).
function(add_launcher_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LOCKS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE test_support ${T_LIBS})
  set(locks)
  if(T_LOCKS)
    set(locks RESOURCE_LOCK "${T_LOCKS}")
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 30
    # One value per property: a list value would be split into stray property names, and
    # every property after it would be lost. test_main sets the rest of the environment.
    PROPERTIES
      TIMEOUT 120
      ENVIRONMENT QT_QPA_PLATFORM=offscreen
      ${locks})
endfunction()
