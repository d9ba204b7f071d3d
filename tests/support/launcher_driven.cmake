# The real runner and module with a stdin-driven agent that can click buttons: a second real
# process that a test can steer, without any test hook in the shipped program. The Windows build
# makes it too, as a console program whose standard input a test writes.
add_executable(launcher_driven
  ${CMAKE_CURRENT_LIST_DIR}/driven_launcher_main.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ui_driver.cpp)
target_link_libraries(launcher_driven PRIVATE runner_core Qt6::Test)
