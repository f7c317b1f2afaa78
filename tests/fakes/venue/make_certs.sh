#!/bin/sh
# Throw-away certificates for the fake venue: a test CA, a server certificate for the loopback
# names, one for another host name, and one from a CA nobody trusts.
set -e
d="$1"
cd "$d"
curve="-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
ca() {
  openssl req -x509 $curve -keyout "$1.key" -out "$1.pem" -days 2 -subj "/CN=$2" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
}
leaf() {
  openssl req $curve -keyout "$1.key" -out "$1.csr" -subj "/CN=$1" 2>/dev/null
  printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n' "$3" > "$1.cnf"
  openssl x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" -CAcreateserial -out "$1.pem" -days 2 \
    -extfile "$1.cnf" 2>/dev/null
}
ca ca "qv venue test CA"
ca rogue "qv untrusted CA"
leaf good ca "DNS:localhost,DNS:*.polymarket.com,DNS:polymarket.com,DNS:*.quorvellan.com,DNS:*.quorvellan.live,DNS:polygon-rpc.com,DNS:*.publicnode.com,DNS:1rpc.io,DNS:polymarket-upload.s3.us-east-2.amazonaws.com,IP:127.0.0.1,IP:::1"
leaf wronghost ca "DNS:wrong.example"
leaf unknown rogue "DNS:localhost,IP:127.0.0.1,IP:::1"
