# Checks the publisher zip: the files the maker's guide promises, the archive and launcher byte
# for byte as built with their checksums beside them, and scripts that run the archive by its
# real name with the right command.
set(work ${CMAKE_CURRENT_BINARY_DIR}/publisher-zip-check)
file(REMOVE_RECURSE ${work})
file(MAKE_DIRECTORY ${work})
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${ZIP} WORKING_DIRECTORY ${work}
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "Cannot unpack ${ZIP}")
endif()

file(GLOB_RECURSE found RELATIVE ${work} ${work}/*)
list(SORT found)
set(expected
    "${FOLDER}/Build Patch List.cmd"
    "${FOLDER}/Create Signing Keys.cmd"
    "${FOLDER}/Publish Patch.cmd"
    "${FOLDER}/Quorlin Fernshade Echoes Patch.exe"
    "${FOLDER}/Quorlin-Fernshade-Patch.jar"
    "${FOLDER}/Run Patch.cmd"
    "${FOLDER}/SHA256SUMS.txt"
    "${FOLDER}/START-HERE.txt"
    "${FOLDER}/Watch and Upload.cmd"
    "${FOLDER}/docs/maker-guide.md"
    "${FOLDER}/docs/player-guide.md"
    "${FOLDER}/docs/player-window.png")
if(NOT found STREQUAL expected)
  message(FATAL_ERROR "The zip holds:\n  ${found}\nexpected:\n  ${expected}")
endif()

foreach(pair "Quorlin-Fernshade-Patch.jar;${JAR}" "Quorlin Fernshade Echoes Patch.exe;${EXE}")
  list(GET pair 0 name)
  list(GET pair 1 built)
  file(SHA256 "${work}/${FOLDER}/${name}" packed)
  file(SHA256 "${built}" original)
  if(NOT packed STREQUAL original)
    message(FATAL_ERROR "${name} in the zip differs from the build's ${built}")
  endif()
endforeach()

# SHA256SUMS.txt: one line per file, "<digest>  <name>" as sha256sum writes it, for exactly the
# archive and the launcher, each digest that of the entry beside it; and sha256sum -c agrees.
file(READ "${work}/${FOLDER}/SHA256SUMS.txt" sums)
# Text-mode reads drop CR: the text is shorter than the file when there is one.
file(SIZE "${work}/${FOLDER}/SHA256SUMS.txt" size)
string(LENGTH "${sums}" length)
if(NOT sums MATCHES "\n$" OR NOT length EQUAL size)
  message(FATAL_ERROR "SHA256SUMS.txt does not end its lines with LF alone:\n${sums}")
endif()
string(REGEX REPLACE "\n$" "" sums_lines "${sums}")
string(REPLACE "\n" ";" sums_lines "${sums_lines}")
set(summed)
foreach(line IN LISTS sums_lines)
  set(listed "")
  set(name "")
  if(line MATCHES "^([0-9a-f]+)  ([^ ].*)$")
    set(listed "${CMAKE_MATCH_1}")
    set(name "${CMAKE_MATCH_2}")
  endif()
  string(LENGTH "${listed}" digits)
  if(NOT digits EQUAL 64 OR NOT EXISTS "${work}/${FOLDER}/${name}")
    message(FATAL_ERROR "SHA256SUMS.txt has a line that names no file of the zip by its "
                        "SHA-256 digest: \"${line}\"")
  endif()
  file(SHA256 "${work}/${FOLDER}/${name}" digest)
  if(NOT listed STREQUAL digest)
    message(FATAL_ERROR "SHA256SUMS.txt gives ${listed} for ${name}, whose digest is ${digest}")
  endif()
  list(APPEND summed "${name}")
endforeach()
list(SORT summed)
if(NOT summed STREQUAL "Quorlin Fernshade Echoes Patch.exe;Quorlin-Fernshade-Patch.jar")
  message(FATAL_ERROR "SHA256SUMS.txt lists ${summed} instead of the archive and the launcher")
endif()
execute_process(COMMAND sha256sum --check --strict SHA256SUMS.txt
                WORKING_DIRECTORY "${work}/${FOLDER}" OUTPUT_VARIABLE checked
                ERROR_VARIABLE checked RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "sha256sum --check rejects SHA256SUMS.txt:\n${checked}")
endif()

# Each script: CRLF line ends, and the archive by its bare name (from the script's own folder)
# with the command it stands for.
foreach(pair "Build Patch List.cmd;build-list \"%instance%\"" "Create Signing Keys.cmd;init"
             "Publish Patch.cmd;publish %*" "Watch and Upload.cmd;watch \"%BUCKET%\" \"%ENDPOINT%\""
             "Run Patch.cmd")
  list(GET pair 0 script)
  list(LENGTH pair parts)
  # Text-mode reads drop CR, so the line ends are counted in the bytes.
  file(READ "${work}/${FOLDER}/${script}" bytes HEX)
  string(REGEX REPLACE "(..)" "\\1 " bytes "${bytes}")
  set(bytes " ${bytes}")
  # Each pattern leaves the space before the next byte, so that CR LF CR LF counts twice.
  string(REGEX MATCHALL " 0a" line_feeds "${bytes}")
  string(REGEX MATCHALL " 0d 0a" line_ends "${bytes}")
  list(LENGTH line_feeds lf_count)
  list(LENGTH line_ends crlf_count)
  if(lf_count EQUAL 0 OR NOT lf_count EQUAL crlf_count)
    message(FATAL_ERROR "${script} has line ends other than CR LF")
  endif()
  file(READ "${work}/${FOLDER}/${script}" text)
  if(parts EQUAL 2)
    list(GET pair 1 command)
    string(FIND "${text}" "java -jar Quorlin-Fernshade-Patch.jar ${command}" at)
  else()
    string(FIND "${text}" "javaw -jar Quorlin-Fernshade-Patch.jar" at)
  endif()
  if(at EQUAL -1)
    message(FATAL_ERROR "${script} does not start the patcher archive as expected:\n${text}")
  endif()
endforeach()
message(STATUS "The publisher zip holds ${FOLDER} with ${found}")
