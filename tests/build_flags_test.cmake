# cmake -DSOURCE_DIR=... -DWORK_DIR=... -DCXX=... -P tests/build_flags_test.cmake
# The flags a packager gives win over the project's own: the project is
# configured as a packager would, with CXXFLAGS and a build type, and what
# the compiler then makes of a program's source is read from the macros it
# predefines (_FORTIFY_SOURCE, __SSP_STRONG__ for -fstack-protector-strong)
# and from its command line (-flto). Each failed check is reported and the
# script exits non-zero at the end.
cmake_minimum_required(VERSION 3.18...3.31)

# configure_as(NAME BUILD_TYPE CXXFLAGS [CACHE_ARGS...]): the compile
# command of tools/stepseal.cpp in that configuration, in command_of_NAME.
function(configure_as name build_type cxxflags)
  set(build ${WORK_DIR}/${name})
  file(REMOVE_RECURSE ${build})
  set(ENV{CXXFLAGS} "${cxxflags}")
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${build} -DCMAKE_CXX_COMPILER=${CXX}
      -DCMAKE_BUILD_TYPE=${build_type} -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DBUILD_TESTING=OFF ${ARGN}
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  unset(ENV{CXXFLAGS})
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${name}: the configure failed:\n${output}")
  endif()
  file(READ ${build}/compile_commands.json commands)
  if(NOT commands MATCHES "\"command\": \"([^\"]*-c [^\"]*tools/stepseal\\.cpp)\"")
    message(FATAL_ERROR "${name}: no compile command for tools/stepseal.cpp")
  endif()
  set(command_of_${name} "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()

# expect(NAME FORTIFY STACK_PROTECTOR LTO): the level of _FORTIFY_SOURCE
# ("none" where undefined), whether -fstack-protector-strong and -flto
# are in force, for the source as that configuration compiles it.
function(expect name fortify stack_protector lto)
  set(command "${command_of_${name}}")
  string(REGEX REPLACE " -o [^ ]+ -c " " -dM -E " preprocess "${command}")
  separate_arguments(preprocess UNIX_COMMAND "${preprocess}")
  execute_process(COMMAND ${preprocess} RESULT_VARIABLE status OUTPUT_VARIABLE macros ERROR_VARIABLE error)
  if(NOT status EQUAL 0)
    message(SEND_ERROR "${name}: the compiler failed: ${error}")
    return()
  endif()
  set(found_fortify none)
  if(macros MATCHES "#define _FORTIFY_SOURCE ([0-9]+)")
    set(found_fortify ${CMAKE_MATCH_1})
  endif()
  set(found_stack_protector no)
  if(macros MATCHES "#define __SSP_STRONG__ ")
    set(found_stack_protector yes)
  endif()
  set(found_lto no)
  if(command MATCHES " -flto")
    set(found_lto yes)
  endif()
  set(found "fortify ${found_fortify}, stack protector ${found_stack_protector}, lto ${found_lto}")
  set(wanted "fortify ${fortify}, stack protector ${stack_protector}, lto ${lto}")
  if(found STREQUAL wanted)
    message(STATUS "ok: ${name}: ${found}")
  else()
    message(SEND_ERROR "${name}: ${found}; expected ${wanted}\n${command}")
  endif()
endfunction()

# The project's own choices where nothing is given.
configure_as(release Release "")
expect(release 2 yes yes)
# A distribution's build: no build type's flags, its own optimisation.
# Its fortify level and its turning off of a flag stand.
configure_as(packager_fortify_3 None "-O2 -D_FORTIFY_SOURCE=3 -fno-stack-protector")
expect(packager_fortify_3 3 no yes)
configure_as(packager_none None "-O2 -U_FORTIFY_SOURCE -fno-lto")
expect(packager_none none yes no)
# The options turn off what the project adds; Debug, unoptimised, has neither.
configure_as(options_off RelWithDebInfo "" -DSEAL_FILTERS_FORTIFY=OFF -DSEAL_FILTERS_LTO=OFF)
expect(options_off none yes no)
configure_as(debug Debug "")
expect(debug none yes no)
