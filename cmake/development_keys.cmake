# The development values of the deployment keys: their private halves (or the secret itself)
# are in this repository, so anyone could sign or forge with them.
set(LAUNCHER_DEVELOPMENT_LAUNCH_KEY "dev-only-launch-key-0123456789")
set(LAUNCHER_DEVELOPMENT_KEY_X "GTzSRUHQKGJ7Suyzz8iBaR6sTmp0E8YfASLboafq53k=")
set(LAUNCHER_DEVELOPMENT_KEY_Y "yGMWiYZTVaDJqnnuOlKJx5X4Bb3Iyr6mtAmSf+jfi2g=")

# Sets OUT to the names of the settings that hold a development value.
function(launcher_development_keys out)
  set(names "")
  if(LAUNCHER_LAUNCH_KEY STREQUAL LAUNCHER_DEVELOPMENT_LAUNCH_KEY)
    list(APPEND names LAUNCHER_LAUNCH_KEY)
  endif()
  foreach(key ENDPOINT PACKAGE)
    if(LAUNCHER_${key}_KEY_X STREQUAL LAUNCHER_DEVELOPMENT_KEY_X OR LAUNCHER_${key}_KEY_Y STREQUAL LAUNCHER_DEVELOPMENT_KEY_Y)
      list(APPEND names LAUNCHER_${key}_KEY_X/Y)
    endif()
  endforeach()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

# Stops the configure unless both settings hold the Base64 text of 32 bytes; HINT ends the message.
function(launcher_check_key_coordinates x y hint)
  foreach(coordinate ${x} ${y})
    string(LENGTH "${${coordinate}}" length)
    if(NOT length EQUAL 44 OR NOT ${coordinate} MATCHES "^[A-Za-z0-9+/]+=$")
      message(FATAL_ERROR "${coordinate} must be the Base64 text of 32 bytes (44 characters)${hint}")
    endif()
  endforeach()
endfunction()
