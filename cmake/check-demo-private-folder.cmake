# Runs tools/demo from a copy of the source tree in a folder that only its owner can enter, as a
# clone in root's home or in any mktemp -d lies: the demo's web server must still serve the
# release to its player. The copy holds the tracked files as they are in the working tree, and
# the demo takes the archive this build made (DEMO_JAR) instead of building its own.
#   cmake -DSOURCE=<source tree> -DJAR=<patcher archive> -DWORK=<scratch folder>
#         -P check-demo-private-folder.cmake
cmake_minimum_required(VERSION 3.25)

set(private ${WORK}/demo-private-folder)
set(clone ${private}/repository)
file(REMOVE_RECURSE ${private})
file(MAKE_DIRECTORY ${clone})
file(CHMOD ${private} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)

execute_process(COMMAND git -c core.quotePath=false -C ${SOURCE} ls-files
                OUTPUT_VARIABLE tracked RESULT_VARIABLE status ERROR_QUIET)
if(status EQUAL 0)
  string(REPLACE "\n" ";" tracked "${tracked}")
  foreach(name IN LISTS tracked)
    if(EXISTS ${SOURCE}/${name} AND NOT IS_DIRECTORY ${SOURCE}/${name})
      get_filename_component(folder ${clone}/${name} DIRECTORY)
      file(COPY ${SOURCE}/${name} DESTINATION ${folder})
    endif()
  endforeach()
else()
  # Not a git checkout: what the demo runs from.
  file(COPY ${SOURCE}/kit ${SOURCE}/tools DESTINATION ${clone})
endif()

execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=DEMO_DIR DEMO_JAR=${JAR}
                        ${clone}/tools/demo
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "tools/demo ended with status ${status} in a folder that only its owner "
                      "can enter; its files are in ${clone}/build/demo.")
endif()
file(REMOVE_RECURSE ${private})
