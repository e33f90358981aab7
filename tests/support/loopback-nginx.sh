#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs Debian's nginx in the foreground on 127.0.0.1 and ::1 with TLS certificates of its
# own, for the tests and the benchmarks; nothing outside DIR is touched.
#   loopback-nginx.sh DIR ROOT
# DIR receives the certificates (tls/ca.pem is the test CA that signed the good ones; a
# client trusts it through SSL_CERT_FILE), the configuration, the logs and the file
# `ports`, written just before nginx starts, with one "name port" line per server:
#   http       plain HTTP; /to-https/X redirects to https://localhost:<https>/X
#   https      a certificate for localhost, 127.0.0.1 and ::1 signed by the test CA;
#              /to-http/X redirects to http://localhost:<http>/X
#   othername  a certificate signed by the test CA for another host name
#   cnonly     a certificate signed by the test CA whose common name is localhost but whose
#              subject-alternative names hold only another host name
#   untrusted  a self-signed certificate for localhost that nobody trusts
# Every server serves ROOT; under /norange/ it ignores Range and answers with the whole
# file; under /nolength/ it sends the file without Content-Length. access.log has one line
# per request: URI, status, Range, If-Range, body bytes sent;
# tls.log one too: URI, TLS protocol and cipher suite ("-" for both over plain HTTP).
set -eu

dir=$1
root=$(realpath "$2")
mkdir -p "$dir/tls" "$dir/temp"
dir=$(realpath "$dir")
tls=$dir/tls

key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null; }
# sign NAME SUBJECT_ALT_NAMES [COMMON_NAME]: a certificate signed by the test CA, in NAME.pem,
# its common name NAME unless given
sign() {
    key "$tls/$1.key"
    openssl req -new -key "$tls/$1.key" -subj "/CN=${3:-$1}" -out "$tls/$1.csr" 2>/dev/null
    printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\n' "$2" >"$tls/$1.ext"
    openssl x509 -req -in "$tls/$1.csr" -CA "$tls/ca.pem" -CAkey "$tls/ca.key" -CAcreateserial \
        -days 2 -extfile "$tls/$1.ext" -out "$tls/$1.pem" 2>/dev/null
}
key "$tls/ca.key"
openssl req -x509 -new -key "$tls/ca.key" -subj "/CN=QuorlinHub test CA" -days 2 -out "$tls/ca.pem" 2>/dev/null
sign localhost "DNS:localhost,IP:127.0.0.1,IP:::1"
sign other.invalid "DNS:other.invalid"
sign cnonly "DNS:other.invalid" localhost
key "$tls/untrusted.key"
openssl req -x509 -new -key "$tls/untrusted.key" -subj "/CN=localhost" -days 2 \
    -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" -out "$tls/untrusted.pem" 2>/dev/null

# Five ports the system hands out now, held together so that they differ.
set -- $(python3 -c '
import socket
held = [socket.socket() for _ in range(5)]
for s in held:
    s.bind(("127.0.0.1", 0))
print(" ".join(str(s.getsockname()[1]) for s in held))')
http=$1 https=$2 othername=$3 cnonly=$4 untrusted=$5

server() { # PORT CERTIFICATE EXTRA
    printf '    server {\n        listen 127.0.0.1:%s%s;\n        listen [::1]:%s%s;\n        root %s;\n' \
        "$1" "${2:+ ssl}" "$1" "${2:+ ssl}" "$root"
    [ -n "$2" ] && printf '        ssl_certificate %s/%s.pem;\n        ssl_certificate_key %s/%s.key;\n' \
        "$tls" "$2" "$tls" "$2"
    printf '        location /norange/ { alias %s/; max_ranges 0; }\n' "$root"
    # A filter that may change the body's length drops Content-Length: the body ends only
    # where the connection does.
    printf '        location /nolength/ { alias %s/; sub_filter_types *; sub_filter nEvErThErE x; }\n' "$root"
    printf '%s    }\n' "$3"
}
{
    cat <<CONF
daemon off;
master_process off;
worker_processes 1;
pid $dir/nginx.pid;
error_log $dir/error.log;
events { worker_connections 64; }
http {
    log_format ranges '\$request_uri \$status "\$http_range" "\$http_if_range" \$body_bytes_sent';
    access_log $dir/access.log ranges;
    log_format tls '\$request_uri \$ssl_protocol \$ssl_cipher';
    access_log $dir/tls.log tls;
    client_body_temp_path $dir/temp/body;
    proxy_temp_path $dir/temp/proxy;
    fastcgi_temp_path $dir/temp/fastcgi;
    uwsgi_temp_path $dir/temp/uwsgi;
    scgi_temp_path $dir/temp/scgi;
    default_type application/octet-stream;
    sendfile on;
    ssl_protocols TLSv1.2 TLSv1.3;
CONF
    server "$http" "" "        location /to-https/ { rewrite ^/to-https/(.*)\$ https://localhost:$https/\$1 redirect; }
"
    server "$https" localhost "        location /to-http/ { rewrite ^/to-http/(.*)\$ http://localhost:$http/\$1 redirect; }
"
    server "$othername" other.invalid ""
    server "$cnonly" cnonly ""
    server "$untrusted" untrusted ""
    echo "}"
} >"$dir/nginx.conf"

printf 'http %s\nhttps %s\nothername %s\ncnonly %s\nuntrusted %s\n' "$http" "$https" "$othername" "$cnonly" \
    "$untrusted" >"$dir/ports"
exec nginx -p "$dir" -c "$dir/nginx.conf" -e "$dir/error.log"
