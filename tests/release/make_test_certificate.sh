#!/usr/bin/env bash
# make_test_certificate.sh FOLDER: makes a throw-away code-signing certificate in FOLDER, as the
# release tests sign with it (openssl): a CA (ca.pem) and a certificate for code signing that it
# issued, in PKCS#12 (signer.p12) with its password in a file (password).
set -euo pipefail
keys=$1
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Velmira test CA" \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
  -keyout "$keys/ca.key" -out "$keys/ca.pem" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "/CN=Velmira developers (test)" \
  -keyout "$keys/signer.key" -out "$keys/signer.csr" 2>/dev/null
printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' \
  >"$keys/signer.ext"
openssl x509 -req -days 2 -in "$keys/signer.csr" -CA "$keys/ca.pem" -CAkey "$keys/ca.key" \
  -CAcreateserial -extfile "$keys/signer.ext" -out "$keys/signer.pem" 2>/dev/null
printf 'a throw-away password\n' >"$keys/password"
openssl pkcs12 -export -inkey "$keys/signer.key" -in "$keys/signer.pem" \
  -certfile "$keys/ca.pem" -passout "file:$keys/password" -out "$keys/signer.p12"
