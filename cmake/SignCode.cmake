# sign_code(FILE): signs FILE in place with an Authenticode signature (SHA-256) through
# osslsigncode, with the PKCS#12 certificate SIGN_CERT, whose password is in the file
# SIGN_PASSWORD_FILE; does nothing where SIGN_CERT is not defined. OSSLSIGNCODE is the tool.
# With SIGN_TIMESTAMP_URL, the signature gets a time stamp from that RFC 3161 server, which keeps
# it valid after the certificate expires; without, it has none.
function(sign_code file)
  if(NOT DEFINED SIGN_CERT)
    return()
  endif()
  set(timestamp)
  if(SIGN_TIMESTAMP_URL)
    set(timestamp -ts "${SIGN_TIMESTAMP_URL}")
  endif()
  execute_process(COMMAND "${OSSLSIGNCODE}" sign -pkcs12 "${SIGN_CERT}"
                          -readpass "${SIGN_PASSWORD_FILE}" -h sha256 -n Velmira ${timestamp}
                          -in "${file}" -out "${file}.signed"
                  OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE failed)
  if(failed)
    file(REMOVE "${file}.signed")
    message(FATAL_ERROR "Cannot sign ${file} with ${SIGN_CERT}:\n${output}")
  endif()
  file(RENAME "${file}.signed" "${file}")
endfunction()
