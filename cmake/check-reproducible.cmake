# Builds the maker's download a second time from the same sources, in another folder and another
# time zone, and checks that the archive, the launcher and the zip come out byte for byte as in
# this build: whoever builds the same commit can check a download against their own build.
# Inputs: SOURCE, FIRST (this build's folder), GENERATOR, BUILD_TYPE, EPOCH_FROM_ENVIRONMENT (the
# SOURCE_DATE_EPOCH this build was configured with, empty when it took the commit's time) and
# FILES (names in both build folders).
cmake_minimum_required(VERSION 3.25)
set(again "${FIRST}/reproducibility/a second build")
file(REMOVE_RECURSE "${again}")
file(MAKE_DIRECTORY "${again}")

# The second build takes the commit's time itself, unless this one was given SOURCE_DATE_EPOCH.
set(environment ${CMAKE_COMMAND} -E env TZ=Pacific/Kiritimati)
if(EPOCH_FROM_ENVIRONMENT STREQUAL "")
  list(APPEND environment --unset=SOURCE_DATE_EPOCH)
else()
  list(APPEND environment SOURCE_DATE_EPOCH=${EPOCH_FROM_ENVIRONMENT})
endif()

# Here it would stop the clock of string(TIMESTAMP).
unset(ENV{SOURCE_DATE_EPOCH})
set(took)
foreach(step configure build)
  if(step STREQUAL "configure")
    set(command ${CMAKE_COMMAND} -S ${SOURCE} -B ${again} -G ${GENERATOR}
                -DCMAKE_BUILD_TYPE=${BUILD_TYPE} -DLAUNCHER_TEST_FIXTURES=OFF)
  else()
    set(command ${CMAKE_COMMAND} --build ${again} --target publisher_package --parallel 2)
  endif()
  string(TIMESTAMP started "%s")
  execute_process(COMMAND ${environment} ${command} OUTPUT_FILE "${again}/../${step}.log"
                  ERROR_FILE "${again}/../${step}.log" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    file(READ "${again}/../${step}.log" log)
    message(FATAL_ERROR "The second build failed to ${step}:\n${log}")
  endif()
  string(TIMESTAMP ended "%s")
  math(EXPR seconds "${ended} - ${started}")
  list(APPEND took "${step} ${seconds} s")
endforeach()
list(JOIN took ", " took)
message(STATUS "The second build: ${took}")

set(differences)
foreach(name IN LISTS FILES)
  if(NOT EXISTS "${again}/${name}")
    list(APPEND differences "${name} is missing from the second build.")
    continue()
  endif()
  execute_process(COMMAND cmp -- "${FIRST}/${name}" "${again}/${name}"
                  OUTPUT_VARIABLE compared ERROR_VARIABLE compared RESULT_VARIABLE status)
  if(status EQUAL 0)
    continue()
  endif()
  string(STRIP "${compared}" compared)
  list(APPEND differences "${name} differs between the two builds (${compared}).")
  # For archives, the entries whose listing (size, time, name) differs say where to look.
  if(name MATCHES "\\.(jar|zip)$")
    foreach(build IN ITEMS first second)
      set(folder "${FIRST}")
      if(build STREQUAL "second")
        set(folder "${again}")
      endif()
      execute_process(COMMAND ${CMAKE_COMMAND} -E tar tvf "${folder}/${name}"
                      OUTPUT_VARIABLE listing_${build} ERROR_QUIET)
      string(REPLACE "\n" ";" listing_${build} "${listing_${build}}")
    endforeach()
    set(only_first ${listing_first})
    list(REMOVE_ITEM only_first ${listing_second})
    list(SUBLIST only_first 0 5 only_first)
    list(JOIN only_first "\n    " shown)
    if(shown)
      list(APPEND differences "  Entries of this build listed otherwise in the second:\n    ${shown}")
    endif()
  endif()
endforeach()

file(STRINGS "${FIRST}/source-date.txt" first_date)
file(STRINGS "${again}/source-date.txt" second_date)
if(NOT first_date STREQUAL second_date)
  string(CONCAT stale "This build stamps its entries with ${first_date}, the second build with "
                "${second_date}: build this folder again after a commit, then test.")
  list(APPEND differences "${stale}")
endif()
if(differences)
  list(JOIN differences "\n" text)
  message(FATAL_ERROR "${text}\nThe second build is kept in ${again}.")
endif()
file(REMOVE_RECURSE "${FIRST}/reproducibility")
message(STATUS "A second build in another folder gave the same bytes: ${FILES}")
