# cmake -D WIXL=... -D MSIBUILD=... -D MSIINFO=... -D FAKETIME=... -D SOURCE=velmira.wxs -D FILES=...
#       -D ICON=... -D VERSION=... -D EPOCH=... -D MSI=...
#       [-D OSSLSIGNCODE=... -D SIGN_CERT=... -D SIGN_PASSWORD_FILE=...] -P ReleaseMsi.cmake
#
# Builds the MSI package MSI from the WiX source SOURCE with wixl, the files from the folder
# FILES (the zip's), the version VERSION, so that the same files give the same bytes:
# - the ProductCode is derived from the version (cmake/MsiCodes.cmake), so each version is a
#   product of its own, and an upgrade finds the earlier one by the fixed UpgradeCode;
# - the package code (the summary's revision number), which wixl makes at random, is a
#   name-based UUID of the version and the files' checksums;
# - the summary's creation and save times, which wixl takes from the clock, are the source
#   date EPOCH (faketime), and the cabinet's file times are the files' own (the zip's, EPOCH).
# wixl cannot write a feature's condition: the Condition table that leaves the Autostart
# feature out when AUTOSTART=0, and AUTOSTART among the properties passed on to the
# installation's server side, are added with msibuild. Signed when SIGN_CERT is given.
include("${CMAKE_CURRENT_LIST_DIR}/MsiCodes.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/SignCode.cmake")

velmira_product_code(${VERSION} "${SIGN_CERT}" product_code)
set(payload "${VERSION}")
foreach(file Velmira.exe TALV.dll VelmiraCompanion.exe README.txt LICENSE.txt)
  file(SHA256 "${FILES}/${file}" sum)
  string(APPEND payload " ${file} ${sum}")
endforeach()
file(SHA256 "${SOURCE}" sum)
string(APPEND payload " ${sum}")
string(UUID package_code NAMESPACE ${VELMIRA_UUID_NAMESPACE} NAME "PackageCode ${payload}"
       TYPE SHA1 UPPER)

execute_process(COMMAND date -u -d "@${EPOCH}" "+%Y-%m-%d %H:%M:%S" OUTPUT_VARIABLE date
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE "${MSI}")
# The clock stands still at the source date while wixl runs; the cabinet's times are in UTC.
# wixl takes the files' paths only relative to where it runs.
get_filename_component(folder "${MSI}" DIRECTORY)
file(RELATIVE_PATH files "${folder}" "${FILES}")
file(RELATIVE_PATH icon "${folder}" "${ICON}")
execute_process(COMMAND "${CMAKE_COMMAND}" -E env TZ=UTC "${FAKETIME}" -f "${date}"
                        "${WIXL}" -a x64 -D "Version=${VERSION}" -D "ProductCode=${product_code}"
                        -D "Files=${files}" -D "Icon=${icon}" -o "${MSI}" "${SOURCE}"
                WORKING_DIRECTORY "${folder}" COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND "${MSIBUILD}" "${MSI}" -s Velmira "Velmira developers" "x64;1033"
                        "{${package_code}}"
                COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND "${MSIINFO}" export "${MSI}" Property OUTPUT_VARIABLE properties
                COMMAND_ERROR_IS_FATAL ANY)
if(NOT properties MATCHES "\nSecureCustomProperties\t([^\r\n]*)")
  message(FATAL_ERROR "wixl wrote no SecureCustomProperties into ${MSI}")
endif()
set(secure "${CMAKE_MATCH_1};AUTOSTART")
if(NOT properties MATCHES "\nUpgradeCode\t([^\r\n]*)")
  message(FATAL_ERROR "wixl wrote no UpgradeCode into ${MSI}")
endif()
set(upgrade_code "${CMAKE_MATCH_1}")
# Windows Installer compares the files' versions, which wixl leaves out: without them every file
# is an unversioned one.
set(versions)
foreach(file Velmira.exe TALV.dll VelmiraCompanion.exe)
  velmira_file_version("${FILES}/${file}" version)
  list(APPEND versions -q "UPDATE `File` SET `Version` = '${version}', `Language` = '1033' WHERE `File` = '${file}'")
endforeach()
# The same version upgrades too: a signed package over the unsigned one (another product code).
execute_process(
  COMMAND "${MSIBUILD}" "${MSI}"
          -q "CREATE TABLE `Condition` (`Feature_` CHAR(38) NOT NULL, `Level` SHORT NOT NULL, `Condition` CHAR(255) PRIMARY KEY `Feature_`, `Level`)"
          -q "INSERT INTO `Condition` (`Feature_`, `Level`, `Condition`) VALUES ('Autostart', 0, 'AUTOSTART = \"0\"')"
          -q "UPDATE `Property` SET `Value` = '${secure}' WHERE `Property` = 'SecureCustomProperties'"
          # The attributes are part of the row's key: the row is made anew, with VersionMax
          # inclusive (512) as well as the features' migration (1).
          -q "DELETE FROM `Upgrade` WHERE `ActionProperty` = 'WIX_UPGRADE_DETECTED'"
          -q "INSERT INTO `Upgrade` (`UpgradeCode`, `VersionMax`, `Attributes`, `ActionProperty`) VALUES ('${upgrade_code}', '${VERSION}', 513, 'WIX_UPGRADE_DETECTED')"
          ${versions}
  COMMAND_ERROR_IS_FATAL ANY)
sign_code("${MSI}")
