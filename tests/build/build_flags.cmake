# cmake -DSOURCE_DIR=... -DWORK_DIR=... -DCXX=... -P tests/build/build_flags.cmake
# The flags a packager gives win over the project's own: the project is
# configured as a packager would, with CXXFLAGS, LDFLAGS and a build type,
# and what the compiler then makes of a program's source is read from the
# macros it predefines (_FORTIFY_SOURCE, __SSP_STRONG__ and __SSP_ALL__ for
# the stack protector, __CET__ for control-flow protection), and what the
# project adds from its compile and link lines (-flto, -fpeel-loops,
# -z relro, -z now); then the table of flags in docs/packaging.md, and a
# build without the tests. Each failed check is reported and the script
# exits non-zero at the end.
cmake_minimum_required(VERSION 3.18...3.31)

# configure_as(NAME BUILD_TYPE CXXFLAGS LDFLAGS [CACHE_ARGS...]): the
# compile command of tools/stepseal.cpp and the program's link line in
# that configuration, in compile_of_NAME and link_of_NAME.
function(configure_as name build_type cxxflags ldflags)
  set(build ${WORK_DIR}/${name})
  file(REMOVE_RECURSE ${build})
  set(ENV{CXXFLAGS} "${cxxflags}")
  set(ENV{LDFLAGS} "${ldflags}")
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${build} -G "Unix Makefiles"
      -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_BUILD_TYPE=${build_type} -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
      -DBUILD_TESTING=OFF ${ARGN}
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  unset(ENV{CXXFLAGS})
  unset(ENV{LDFLAGS})
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${name}: the configure failed:\n${output}")
  endif()
  file(READ ${build}/compile_commands.json commands)
  if(NOT commands MATCHES "\"command\": \"([^\"]* -o CMakeFiles/stepseal\\.dir/[^\"]*-c [^\"]*tools/stepseal\\.cpp)\"")
    message(FATAL_ERROR "${name}: no compile command for tools/stepseal.cpp")
  endif()
  set(compile_of_${name} "${CMAKE_MATCH_1}" PARENT_SCOPE)
  file(READ ${build}/tools/CMakeFiles/stepseal.dir/link.txt link)
  set(link_of_${name} "${link}" PARENT_SCOPE)
endfunction()

# expect(NAME WANTED): WANTED is "fortify F, stack protector S, cet C,
# lto L, peel P, relro R, now N": the level of _FORTIFY_SOURCE (none where
# undefined), the stack protector in force (strong, all or none), whether
# control-flow protection is, and whether the project's -flto,
# -fpeel-loops, -z relro and -z now are on its lines.
function(expect name wanted)
  set(command "${compile_of_${name}}")
  string(REGEX REPLACE " -o [^ ]+ -c " " -dM -E " preprocess "${command}")
  separate_arguments(preprocess UNIX_COMMAND "${preprocess}")
  execute_process(COMMAND ${preprocess} RESULT_VARIABLE status OUTPUT_VARIABLE macros ERROR_VARIABLE error)
  if(NOT status EQUAL 0)
    message(SEND_ERROR "${name}: the compiler failed: ${error}")
    return()
  endif()
  set(fortify none)
  if(macros MATCHES "#define _FORTIFY_SOURCE ([0-9]+)")
    set(fortify ${CMAKE_MATCH_1})
  endif()
  set(stack none)
  if(macros MATCHES "#define __SSP_ALL__ ")
    set(stack all)
  elseif(macros MATCHES "#define __SSP_STRONG__ ")
    set(stack strong)
  endif()
  set(link "${link_of_${name}}")
  foreach(property cet lto peel relro now)
    set(${property} no)
  endforeach()
  if(macros MATCHES "#define __CET__ ")
    set(cet yes)
  endif()
  if(command MATCHES " -flto")
    set(lto yes)
  endif()
  if(command MATCHES " -fpeel-loops" AND link MATCHES " -fpeel-loops")
    set(peel yes)
  endif()
  if(link MATCHES "-z,relro")
    set(relro yes)
  endif()
  if(link MATCHES "-z,now")
    set(now yes)
  endif()
  set(found "fortify ${fortify}, stack protector ${stack}, cet ${cet}, lto ${lto}, peel ${peel}, relro ${relro}, now ${now}")
  if(found STREQUAL wanted)
    message(STATUS "ok: ${name}: ${found}")
  else()
    message(SEND_ERROR "${name}: ${found}; expected ${wanted}\n${command}\n${link}")
  endif()
endfunction()

# expect_table(NAME): docs/packaging.md's table of flags gives in its first
# column every flag on NAME's lines (-Wl,-z,X read as -z X, -flto=ANY as
# -flto) but the build type's, the standard, the include folders, CMake's
# dependency files, and the warnings and path maps the page names after
# it; and no other flag.
function(expect_table name)
  file(STRINGS ${SOURCE_DIR}/docs/packaging.md rows REGEX "^\\| `-")
  set(listed)
  foreach(row IN LISTS rows)
    string(REGEX REPLACE "^\\|([^|]*)\\|.*" "\\1" first "${row}")
    string(REGEX MATCHALL "`-[^`]+`" flags "${first}")
    list(TRANSFORM flags REPLACE "`" "")
    list(APPEND listed ${flags})
  endforeach()
  separate_arguments(words UNIX_COMMAND "${compile_of_${name}} ${link_of_${name}}")
  list(FILTER words INCLUDE REGEX "^-")
  list(FILTER words EXCLUDE REGEX
    "^-(o|c|MD|MT|MF|I.*|std=.*|O.*|DNDEBUG|Wall|Wextra|Wpedantic|ffile-prefix-map=.*|Wl,--dependency-file=.*)$")
  list(TRANSFORM words REPLACE "^-Wl,-z,(.*)" "-z \\1")
  list(TRANSFORM words REPLACE "^-flto=.*" "-flto")
  list(REMOVE_DUPLICATES words)
  list(SORT words)
  list(SORT listed)
  if(words STREQUAL listed)
    message(STATUS "ok: ${name}: docs/packaging.md's table gives the flags the build adds: ${listed}")
  else()
    message(SEND_ERROR "${name}: the build adds ${words}; docs/packaging.md's table of flags gives ${listed}")
  endif()
endfunction()

# builds_alone(NAME): NAME's default target makes the three programs and
# no other program.
function(builds_alone name)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR}/${name} -j 2 RESULT_VARIABLE status OUTPUT_QUIET)
  execute_process(COMMAND find . -type f -perm -u+x -not -path "*/CMakeFiles/*" COMMAND sort
    WORKING_DIRECTORY ${WORK_DIR}/${name} OUTPUT_VARIABLE made)
  string(REPLACE "\n" " " made "${made}")
  if(status EQUAL 0 AND made STREQUAL "./fixseal ./stepopen ./stepseal ")
    message(STATUS "ok: ${name}: the default target makes the three programs alone")
  else()
    message(SEND_ERROR "${name}: the default target (status ${status}) makes ${made}; expected the three programs alone")
  endif()
endfunction()

# The project's own choices where nothing is given.
configure_as(release Release "" "")
expect(release "fortify 2, stack protector strong, cet yes, lto yes, peel yes, relro yes, now yes")
expect_table(release)
builds_alone(release)
# A distribution's build: no build type's flags, its own optimisation.
# What it chooses stands, and the project adds only what it leaves open.
configure_as(packager_chooses None "-O2 -D_FORTIFY_SOURCE=3 -fstack-protector-all -fcf-protection=none"
  "-Wl,-z,norelro,-z,lazy")
expect(packager_chooses "fortify 3, stack protector all, cet no, lto yes, peel yes, relro no, now no")
configure_as(packager_turns_off None "-O2 -U_FORTIFY_SOURCE -fno-stack-protector -fno-lto -fno-peel-loops"
  "-Wl,-z,relro")
expect(packager_turns_off "fortify none, stack protector none, cet yes, lto no, peel no, relro yes, now yes")
# Flags given for the build type count as given too.
configure_as(build_type_flags Release "" "" "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -D_FORTIFY_SOURCE=3 -fno-lto")
expect(build_type_flags "fortify 3, stack protector strong, cet yes, lto no, peel yes, relro yes, now yes")
# The options turn off what the project adds; Debug, unoptimised, has
# neither.
configure_as(options_off RelWithDebInfo "" "" -DSEAL_FILTERS_FORTIFY=OFF -DSEAL_FILTERS_LTO=OFF)
expect(options_off "fortify none, stack protector strong, cet yes, lto no, peel yes, relro yes, now yes")
configure_as(debug Debug "" "")
expect(debug "fortify none, stack protector strong, cet yes, lto no, peel yes, relro yes, now yes")
