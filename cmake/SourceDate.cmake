include(${CMAKE_CURRENT_LIST_DIR}/Dates.cmake)

# SOURCE_DATE_EPOCH dates the man pages and the package's files, so that
# two builds of one commit give the same bytes: from the environment, else
# the last commit's time, else (a source release has no git) the end of
# the day NEWS gives for its newest release: no source of it is later.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(SOURCE_DATE_EPOCH $ENV{SOURCE_DATE_EPOCH})
else()
  unset(SOURCE_DATE_EPOCH)
  find_package(Git QUIET)
  if(Git_FOUND)
    # Only this project's own repository counts, not one it was unpacked in.
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --show-toplevel --git-path logs/HEAD
      WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
      OUTPUT_VARIABLE git_paths RESULT_VARIABLE git_status ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
    string(REPLACE "\n" ";" git_paths "${git_paths}")
    list(APPEND git_paths "" "")
    list(GET git_paths 0 git_top)
    get_filename_component(source_dir ${CMAKE_SOURCE_DIR} REALPATH)
    if(git_status EQUAL 0 AND git_top STREQUAL source_dir)
      execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
        WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
        OUTPUT_VARIABLE SOURCE_DATE_EPOCH RESULT_VARIABLE git_status OUTPUT_STRIP_TRAILING_WHITESPACE)
      if(NOT git_status EQUAL 0)
        message(FATAL_ERROR "git log could not give the last commit's time")
      endif()
      # Configure again after each commit, so the date follows it.
      list(GET git_paths 1 git_head_log)
      get_filename_component(git_head_log ${git_head_log} ABSOLUTE BASE_DIR ${CMAKE_SOURCE_DIR})
      if(EXISTS ${git_head_log})
        set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${git_head_log})
      endif()
    endif()
  endif()
  if(NOT DEFINED SOURCE_DATE_EPOCH)
    seal_newest_release(${CMAKE_SOURCE_DIR}/NEWS news_version news_day)
    math(EXPR SOURCE_DATE_EPOCH "${news_day} + 86399")
  endif()
endif()
if(NOT SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
  message(FATAL_ERROR "SOURCE_DATE_EPOCH is not a count of seconds: '${SOURCE_DATE_EPOCH}'")
endif()
seal_format_epoch(MAN_DATE ${SOURCE_DATE_EPOCH} "%Y-%m-%d")
message(STATUS "SOURCE_DATE_EPOCH ${SOURCE_DATE_EPOCH}: the man pages are dated ${MAN_DATE}")
