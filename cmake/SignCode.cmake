# sign_code(FILE): signs FILE in place with an Authenticode signature (SHA-256) through
# osslsigncode, with the PKCS#12 certificate SIGN_CERT, whose password is in the file
# SIGN_PASSWORD_FILE; does nothing where SIGN_CERT is not defined. OSSLSIGNCODE is the tool.
# The signature holds no time stamp: that needs a time-stamping server, which a releaser adds
# (docs/windows.md).
function(sign_code file)
  if(NOT DEFINED SIGN_CERT)
    return()
  endif()
  execute_process(COMMAND "${OSSLSIGNCODE}" sign -pkcs12 "${SIGN_CERT}"
                          -readpass "${SIGN_PASSWORD_FILE}" -h sha256 -n Velmira
                          -in "${file}" -out "${file}.signed"
                  OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE failed)
  if(failed)
    file(REMOVE "${file}.signed")
    message(FATAL_ERROR "Cannot sign ${file} with ${SIGN_CERT}:\n${output}")
  endif()
  file(RENAME "${file}.signed" "${file}")
endfunction()
