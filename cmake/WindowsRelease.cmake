# The Windows release: target velmira_zip makes velmira-<version>-win<bits>.zip beside the exe.
# It holds one folder of the same name, velmira-<version>-win<bits>, with Velmira.exe (and in
# the 64-bit release VelmiraCompanion.exe and the Windows radios library as TALV.dll beside it),
# LICENSE.txt and
# README.txt (CRLF line ends) and SHA256SUMS, the checksums of the others.
# cmake/ReleaseZip.cmake makes the archive the same on every build: fixed order, time stamps and
# modes. The entries' time is the source date (cmake/SourceDate.cmake), as is the exe's.
math(EXPR _bits "${CMAKE_SIZEOF_VOID_P} * 8")
set(VELMIRA_RELEASE_NAME "velmira-${PROJECT_VERSION}-win${_bits}")
set(VELMIRA_ZIP "${PROJECT_BINARY_DIR}/${VELMIRA_RELEASE_NAME}.zip")
configure_file(docs/README-windows.txt "${PROJECT_BINARY_DIR}/release/README.txt.in" @ONLY)
find_program(VELMIRA_ZIP_TOOL zip REQUIRED)
set(_library_arguments)
set(_library_target)
if(TARGET talv_winradios)
  set(_library_arguments -D "LIBRARY=$<TARGET_FILE:talv_winradios>")
  set(_library_target talv_winradios)
endif()
if(TARGET velmira_companion_win)
  list(APPEND _library_arguments -D "COMPANION=$<TARGET_FILE:velmira_companion_win>")
  list(APPEND _library_target velmira_companion_win)
endif()
add_custom_command(
  OUTPUT "${VELMIRA_ZIP}"
  COMMAND "${CMAKE_COMMAND}" -D "ZIP_TOOL=${VELMIRA_ZIP_TOOL}" -D "ZIP=${VELMIRA_ZIP}"
          -D "FOLDER=${VELMIRA_RELEASE_NAME}" -D "STAGING=${PROJECT_BINARY_DIR}/release"
          -D "EPOCH=${VELMIRA_SOURCE_DATE_EPOCH}"
          -D "EXE=$<TARGET_FILE:velmira>" ${_library_arguments}
          -D "LICENSE=${PROJECT_SOURCE_DIR}/LICENSE"
          -D "README=${PROJECT_BINARY_DIR}/release/README.txt.in"
          -P "${PROJECT_SOURCE_DIR}/cmake/ReleaseZip.cmake"
  DEPENDS velmira ${_library_target} "${PROJECT_SOURCE_DIR}/LICENSE"
          "${PROJECT_BINARY_DIR}/release/README.txt.in"
          "${PROJECT_SOURCE_DIR}/cmake/ReleaseZip.cmake"
  COMMENT "Packing ${VELMIRA_ZIP}")
add_custom_target(velmira_zip DEPENDS "${VELMIRA_ZIP}")
