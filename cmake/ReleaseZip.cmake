# cmake -D ZIP_TOOL=... -D ZIP=... -D FOLDER=... -D STAGING=... -D EPOCH=... -D EXE=...
#       [-D LIBRARY=...] [-D COMPANION=...] -D LICENSE=... -D README=...
#       [-D OSSLSIGNCODE=... -D SIGN_CERT=... -D SIGN_PASSWORD_FILE=...] -P ReleaseZip.cmake
#
# Packs the Windows release zip, every entry in the folder FOLDER, so that two builds of the
# same sources give the same bytes: the entries in a fixed order, each with the time EPOCH
# (seconds since 1970, written as UTC), fixed modes, and no owner or extra time fields (zip -X).
# LIBRARY, where given, goes in as TALV.dll beside Velmira.exe, and COMPANION as
# VelmiraCompanion.exe. SHA256SUMS holds the checksums
# of the other files, in the form sha256sum -c reads. With SIGN_CERT, the programs and the
# library are signed (cmake/SignCode.cmake) before they are summed and packed; the folder
# STAGING/files/FOLDER keeps them for the MSI package.
include("${CMAKE_CURRENT_LIST_DIR}/SignCode.cmake")

# Text for Windows: CRLF line ends.
function(write_crlf source destination)
  file(READ "${source}" text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE "${destination}" "${text}")
endfunction()

set(files Velmira.exe LICENSE.txt README.txt)
set(folder "${STAGING}/files/${FOLDER}")
file(REMOVE_RECURSE "${STAGING}/files")
file(MAKE_DIRECTORY "${folder}")
file(COPY_FILE "${EXE}" "${folder}/Velmira.exe")
if(DEFINED LIBRARY)
  set(files Velmira.exe TALV.dll LICENSE.txt README.txt)
  file(COPY_FILE "${LIBRARY}" "${folder}/TALV.dll")
endif()
if(DEFINED COMPANION)
  list(INSERT files 1 VelmiraCompanion.exe)
  file(COPY_FILE "${COMPANION}" "${folder}/VelmiraCompanion.exe")
endif()
foreach(file IN LISTS files)
  if(file MATCHES "[.](exe|dll)$")
    sign_code("${folder}/${file}")
  endif()
endforeach()
write_crlf("${LICENSE}" "${folder}/LICENSE.txt")
write_crlf("${README}" "${folder}/README.txt")
set(sums "")
foreach(file IN LISTS files)
  file(SHA256 "${folder}/${file}" sum)
  string(APPEND sums "${sum}  ${file}\n")
endforeach()
file(WRITE "${folder}/SHA256SUMS" "${sums}")
list(APPEND files SHA256SUMS)

set(entries "${FOLDER}/")
foreach(file IN LISTS files)
  list(APPEND entries "${FOLDER}/${file}")
  execute_process(COMMAND chmod 0644 "${file}" WORKING_DIRECTORY "${folder}"
                  COMMAND_ERROR_IS_FATAL ANY)
endforeach()
execute_process(COMMAND chmod 0755 "${folder}" COMMAND_ERROR_IS_FATAL ANY)
foreach(entry IN LISTS entries)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E env TZ=UTC touch -d "@${EPOCH}" "${entry}"
                  WORKING_DIRECTORY "${STAGING}/files" COMMAND_ERROR_IS_FATAL ANY)
endforeach()
file(REMOVE "${ZIP}")
execute_process(COMMAND "${CMAKE_COMMAND}" -E env TZ=UTC "${ZIP_TOOL}" -X -q "${ZIP}" ${entries}
                WORKING_DIRECTORY "${STAGING}/files" COMMAND_ERROR_IS_FATAL ANY)
