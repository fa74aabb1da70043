# Packs the maker's download: one folder with the patcher archive, the launcher, the kit scripts,
# the guides and SHA256SUMS.txt, zipped so that its bytes depend on those files and DATE alone.
# Inputs: STAGE (scratch folder), FOLDER (the folder's name in the zip), ZIP, JAR, EXE, KIT and
# DOCS (lists of files), JAR_TOOL and DATE (ISO 8601, for every entry's time).
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${STAGE}")
set(folder "${STAGE}/${FOLDER}")
file(MAKE_DIRECTORY "${folder}/docs")
file(COPY ${JAR} ${EXE} ${KIT} DESTINATION "${folder}")
file(COPY ${DOCS} DESTINATION "${folder}/docs")

# The format `sha256sum -c` reads, as it writes it: digest, two spaces, name, LF. Names with
# spaces need no escaping there (only a backslash or a line break in a name would).
set(sums "")
foreach(file IN ITEMS "${JAR}" "${EXE}")
  get_filename_component(name "${file}" NAME)
  file(SHA256 "${folder}/${name}" digest)
  string(APPEND sums "${digest}  ${name}\n")
endforeach()
file(WRITE "${folder}/SHA256SUMS.txt" "${sums}")

# The jar tool writes entries in name order with the given time and no file modes (JDK-8276764,
# JDK-8276766, in JDK 17.0.3 and later): nothing of this machine or this moment gets in.
file(REMOVE "${ZIP}")
execute_process(COMMAND "${JAR_TOOL}" --create --no-manifest "--date=${DATE}" "--file=${ZIP}"
                        -C "${STAGE}" "${FOLDER}"
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "The jar tool could not pack ${ZIP}.")
endif()
