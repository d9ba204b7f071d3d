# launcher_split_debug_info(TARGET): after each link, moves the target's debug information into
# TARGET_FILE.debug beside it; debuggers find it there through the program's .gnu_debuglink.
# The kernel reads far ahead into a file it pages in (8 MiB here), so a program that carried its
# debug information had a cold start read megabytes it never used. The symbol table goes with it:
# stack traces name functions from the dynamic symbols, which stay.
function(launcher_split_debug_info target)
  if(LAUNCHER_WINDOWS_CROSS OR LAUNCHER_ENABLE_ASAN OR NOT CMAKE_OBJCOPY)
    return()
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${target}> $<TARGET_FILE:${target}>.debug
    COMMAND ${CMAKE_OBJCOPY} --strip-unneeded --add-gnu-debuglink=$<TARGET_FILE:${target}>.debug
            $<TARGET_FILE:${target}>
    VERBATIM)
endfunction()
