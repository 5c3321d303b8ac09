# The PHP application cannot include a generated header, so it spells the version itself;
# refuse to build when the two ever differ.
function(qd_check_app_version config_php version)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${config_php}")
  if(NOT EXISTS "${config_php}")
    message(FATAL_ERROR "Missing ${config_php}")
  endif()
  file(READ "${config_php}" source)
  string(REGEX MATCHALL "const QD_VERSION = '[^']*'" found "${source}")
  list(LENGTH found count)
  if(NOT count EQUAL 1 OR NOT found STREQUAL "const QD_VERSION = '${version}'")
    message(FATAL_ERROR "app/config.php must hold exactly one \"const QD_VERSION = '${version}';\", "
                        "the version of this build; it holds: ${found}")
  endif()
endfunction()
