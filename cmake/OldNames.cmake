# Options and test variables were once named LINECORE_*: a configure that
# still names one stops and names the new one, rather than ignore it.
foreach(name FUZZ PIPE_RUN_LINES LONG_RUN_LINES)
  if(DEFINED LINECORE_${name} OR DEFINED CACHE{LINECORE_${name}})
    message(FATAL_ERROR "LINECORE_${name} is now SEAL_FILTERS_${name}: "
      "configure with -DSEAL_FILTERS_${name}=... (and -ULINECORE_${name} in a build folder that has it)")
  endif()
endforeach()
foreach(name TEST_WRAPPER TEST_HOSTS REQUIRE_QEMU EXAMPLE_SECONDS)
  if(DEFINED ENV{LINECORE_${name}})
    message(FATAL_ERROR "LINECORE_${name} is now SEAL_FILTERS_${name}: set that in the environment instead")
  endif()
endforeach()
