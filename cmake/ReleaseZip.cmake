# cmake -D ZIP_TOOL=... -D ZIP=... -D STAGING=... -D EPOCH=... -D EXE=... [-D LIBRARY=...]
#       -D LICENSE=... -D README=... -P ReleaseZip.cmake
#
# Packs the Windows release zip so that two builds of the same sources give the same bytes:
# the entries in a fixed order, each with the time EPOCH (seconds since 1970, written as UTC),
# fixed modes, and no owner or extra time fields (zip -X). LIBRARY, where given, goes in as
# TALV.dll beside Velmira.exe.

# Text for Windows: CRLF line ends.
function(write_crlf source destination)
  file(READ "${source}" text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE "${destination}" "${text}")
endfunction()

set(files Velmira.exe LICENSE.txt README.txt)
file(REMOVE_RECURSE "${STAGING}/files")
file(MAKE_DIRECTORY "${STAGING}/files")
file(COPY_FILE "${EXE}" "${STAGING}/files/Velmira.exe")
if(DEFINED LIBRARY)
  set(files Velmira.exe TALV.dll LICENSE.txt README.txt)
  file(COPY_FILE "${LIBRARY}" "${STAGING}/files/TALV.dll")
endif()
write_crlf("${LICENSE}" "${STAGING}/files/LICENSE.txt")
write_crlf("${README}" "${STAGING}/files/README.txt")

foreach(file IN LISTS files)
  execute_process(COMMAND chmod 0644 "${file}" WORKING_DIRECTORY "${STAGING}/files"
                  COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E env TZ=UTC touch -d "@${EPOCH}" "${file}"
                  WORKING_DIRECTORY "${STAGING}/files" COMMAND_ERROR_IS_FATAL ANY)
endforeach()
file(REMOVE "${ZIP}")
execute_process(COMMAND "${CMAKE_COMMAND}" -E env TZ=UTC "${ZIP_TOOL}" -X -D -q "${ZIP}" ${files}
                WORKING_DIRECTORY "${STAGING}/files" COMMAND_ERROR_IS_FATAL ANY)
