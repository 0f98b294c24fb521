# The Windows release: target velmira_zip makes velmira-<version>-win<bits>.zip beside the exe,
# and in the 64-bit release target velmira_msi makes velmira-<version>-win64.msi from the same
# files (msi/velmira.wxs, cmake/ReleaseMsi.cmake).
# The zip holds one folder of the same name, velmira-<version>-win<bits>, with Velmira.exe (and in
# the 64-bit release VelmiraCompanion.exe and the Windows radios library as TALV.dll beside it),
# LICENSE.txt and
# README.txt (CRLF line ends) and SHA256SUMS, the checksums of the others.
# cmake/ReleaseZip.cmake makes the archive the same on every build: fixed order, time stamps and
# modes. The entries' time is the source date (cmake/SourceDate.cmake), as is the exe's.
math(EXPR _bits "${CMAKE_SIZEOF_VOID_P} * 8")
set(VELMIRA_RELEASE_NAME "velmira-${PROJECT_VERSION}-win${_bits}")
set(VELMIRA_ZIP "${PROJECT_BINARY_DIR}/${VELMIRA_RELEASE_NAME}.zip")
# README.txt names the MSI package's product code, for detection rules.
include(MsiCodes)
velmira_product_code(${PROJECT_VERSION} "$ENV{VELMIRA_SIGNING_CERT}" VELMIRA_MSI_PRODUCT_CODE)
configure_file(docs/README-windows.txt "${PROJECT_BINARY_DIR}/release/README.txt.in" @ONLY)
find_program(VELMIRA_ZIP_TOOL zip REQUIRED)
# Signed where the environment of the configuration names a PKCS#12 certificate and the file
# that holds its password (and, for time stamps, a time-stamping server's URL); unsigned, and
# reproducible, otherwise.
set(_signing_arguments)
set(_signing_files)
if(DEFINED ENV{VELMIRA_SIGNING_CERT} OR DEFINED ENV{VELMIRA_SIGNING_PASSWORD_FILE})
  if(NOT EXISTS "$ENV{VELMIRA_SIGNING_CERT}" OR NOT EXISTS "$ENV{VELMIRA_SIGNING_PASSWORD_FILE}")
    message(FATAL_ERROR "Signing needs both VELMIRA_SIGNING_CERT, a PKCS#12 certificate, and "
      "VELMIRA_SIGNING_PASSWORD_FILE, the file with its password: '$ENV{VELMIRA_SIGNING_CERT}', "
      "'$ENV{VELMIRA_SIGNING_PASSWORD_FILE}'")
  endif()
  find_program(VELMIRA_OSSLSIGNCODE osslsigncode)
  if(NOT VELMIRA_OSSLSIGNCODE)
    message(FATAL_ERROR "Signing needs osslsigncode (Debian: osslsigncode)")
  endif()
  set(_signing_files "$ENV{VELMIRA_SIGNING_CERT}" "$ENV{VELMIRA_SIGNING_PASSWORD_FILE}")
  set(_signing_arguments -D "OSSLSIGNCODE=${VELMIRA_OSSLSIGNCODE}"
      -D "SIGN_CERT=$ENV{VELMIRA_SIGNING_CERT}"
      -D "SIGN_PASSWORD_FILE=$ENV{VELMIRA_SIGNING_PASSWORD_FILE}"
      -D "SIGN_TIMESTAMP_URL=$ENV{VELMIRA_SIGNING_TIMESTAMP_URL}")
  message(STATUS "Release: signed with $ENV{VELMIRA_SIGNING_CERT}")
endif()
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
          -D "README=${PROJECT_BINARY_DIR}/release/README.txt.in" ${_signing_arguments}
          -P "${PROJECT_SOURCE_DIR}/cmake/ReleaseZip.cmake"
  DEPENDS velmira ${_library_target} "${PROJECT_SOURCE_DIR}/LICENSE"
          "${PROJECT_BINARY_DIR}/release/README.txt.in"
          "${PROJECT_SOURCE_DIR}/cmake/ReleaseZip.cmake"
          "${PROJECT_SOURCE_DIR}/cmake/SignCode.cmake" ${_signing_files}
  COMMENT "Packing ${VELMIRA_ZIP}")
add_custom_target(velmira_zip DEPENDS "${VELMIRA_ZIP}")

if(_bits EQUAL 64)
  # wixl and msibuild (Debian: wixl, msitools) and faketime, which holds wixl's clock at the
  # source date. A machine without them can build everything else: only this target fails.
  set(VELMIRA_MSI "${PROJECT_BINARY_DIR}/${VELMIRA_RELEASE_NAME}.msi")
  find_program(VELMIRA_WIXL wixl)
  find_program(VELMIRA_MSIBUILD msibuild)
  find_program(VELMIRA_MSIINFO msiinfo)
  find_program(VELMIRA_FAKETIME faketime)
  if(VELMIRA_WIXL AND VELMIRA_MSIBUILD AND VELMIRA_MSIINFO AND VELMIRA_FAKETIME)
    add_custom_command(
      OUTPUT "${VELMIRA_MSI}"
      COMMAND "${CMAKE_COMMAND}" -D "WIXL=${VELMIRA_WIXL}" -D "MSIBUILD=${VELMIRA_MSIBUILD}"
              -D "MSIINFO=${VELMIRA_MSIINFO}" -D "FAKETIME=${VELMIRA_FAKETIME}"
              -D "SOURCE=${PROJECT_SOURCE_DIR}/msi/velmira.wxs"
              -D "FILES=${PROJECT_BINARY_DIR}/release/files/${VELMIRA_RELEASE_NAME}"
              -D "ICON=${VELMIRA_APPLICATION_ICON}" -D "VERSION=${PROJECT_VERSION}"
              -D "EPOCH=${VELMIRA_SOURCE_DATE_EPOCH}" -D "MSI=${VELMIRA_MSI}" ${_signing_arguments}
              -P "${PROJECT_SOURCE_DIR}/cmake/ReleaseMsi.cmake"
      DEPENDS "${VELMIRA_ZIP}" "${VELMIRA_APPLICATION_ICON}"
              "${PROJECT_SOURCE_DIR}/msi/velmira.wxs" "${PROJECT_SOURCE_DIR}/cmake/ReleaseMsi.cmake"
              "${PROJECT_SOURCE_DIR}/cmake/MsiCodes.cmake"
              "${PROJECT_SOURCE_DIR}/cmake/SignCode.cmake" ${_signing_files}
      COMMENT "Building ${VELMIRA_MSI}")
  else()
    add_custom_command(
      OUTPUT "${VELMIRA_MSI}"
      COMMAND "${CMAKE_COMMAND}" -E echo "The MSI package needs wixl, msibuild, msiinfo and "
              "faketime (Debian: wixl, msitools, faketime)"
      COMMAND "${CMAKE_COMMAND}" -E false)
  endif()
  add_custom_target(velmira_msi DEPENDS "${VELMIRA_MSI}")
endif()

# SHA256SUMS beside the downloads, the zip and (64-bit) the MSI package.
set(VELMIRA_RELEASE_SUMS "${PROJECT_BINARY_DIR}/SHA256SUMS")
set(_downloads "${VELMIRA_ZIP}")
set(_sums_arguments -D "ZIP=${VELMIRA_ZIP}")
if(_bits EQUAL 64)
  list(APPEND _downloads "${VELMIRA_MSI}")
  list(APPEND _sums_arguments -D "MSI=${VELMIRA_MSI}")
endif()
add_custom_command(
  OUTPUT "${VELMIRA_RELEASE_SUMS}"
  COMMAND "${CMAKE_COMMAND}" -D "OUTPUT=${VELMIRA_RELEASE_SUMS}" ${_sums_arguments}
          -P "${PROJECT_SOURCE_DIR}/cmake/ReleaseSums.cmake"
  DEPENDS ${_downloads} "${PROJECT_SOURCE_DIR}/cmake/ReleaseSums.cmake"
  COMMENT "Summing the downloads into ${VELMIRA_RELEASE_SUMS}")
add_custom_target(velmira_sums DEPENDS "${VELMIRA_RELEASE_SUMS}")
