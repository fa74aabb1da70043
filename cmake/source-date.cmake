# The one time written into the archive and the zip: the commit's, so that two builds of one
# commit give the same bytes. SOURCE_DATE_EPOCH from the environment wins (the convention of
# reproducible-builds.org); outside a git checkout, the first time a zip entry can hold.
# Sets SOURCE_DATE (ISO 8601, UTC) and SOURCE_DATE_FILE, a file that changes with it for rules
# to depend on.
set(SOURCE_DATE_EPOCH 315532802) # 1980-01-01T00:00:02Z
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
else()
  find_package(Git QUIET)
  if(Git_FOUND)
    # Only this project's own checkout counts, not a repository that happens to hold its folder.
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --show-toplevel --git-path logs/HEAD
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    OUTPUT_VARIABLE git_paths OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE git_status ERROR_QUIET)
    string(REPLACE "\n" ";" git_paths "${git_paths}")
    set(git_top "")
    if(git_status EQUAL 0)
      list(GET git_paths 0 git_top)
    endif()
    file(REAL_PATH "${PROJECT_SOURCE_DIR}" source_top)
    if(git_top STREQUAL source_top)
      execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
                      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                      OUTPUT_VARIABLE SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE)
      # Every move of HEAD (commit, checkout, reset) lands in its log: configure again then.
      list(GET git_paths 1 head_log)
      file(REAL_PATH "${head_log}" head_log BASE_DIRECTORY ${PROJECT_SOURCE_DIR})
      if(EXISTS "${head_log}")
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${head_log}")
      endif()
    endif()
  endif()
endif()
if(NOT SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
  message(FATAL_ERROR "SOURCE_DATE_EPOCH must be a number of seconds, not \"${SOURCE_DATE_EPOCH}\".")
endif()

# string(TIMESTAMP) reads SOURCE_DATE_EPOCH from the environment instead of the clock.
set(outer_epoch "$ENV{SOURCE_DATE_EPOCH}")
set(ENV{SOURCE_DATE_EPOCH} ${SOURCE_DATE_EPOCH})
string(TIMESTAMP SOURCE_DATE "%Y-%m-%dT%H:%M:%SZ" UTC)
set(ENV{SOURCE_DATE_EPOCH} "${outer_epoch}")
if(outer_epoch STREQUAL "")
  unset(ENV{SOURCE_DATE_EPOCH})
endif()

set(SOURCE_DATE_FILE ${PROJECT_BINARY_DIR}/source-date.txt)
file(CONFIGURE OUTPUT ${SOURCE_DATE_FILE} CONTENT "${SOURCE_DATE}\n")
message(STATUS "Time of the archive and zip entries: ${SOURCE_DATE}")
