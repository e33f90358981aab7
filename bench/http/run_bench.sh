#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Downloads the same file from a loopback server with quorlinhub-fetch, curl and wget and
# prints wall time, CPU time and peak memory of each, with the ratios to curl.
#   run_bench.sh [--https] FETCH_BINARY [SIZE_MIB [MORE_BINARY...]]     (default 1024)
# --https: from Debian's nginx over TLS 1.3 (tests/support/loopback-nginx.sh), the clients
# trusting its test CA, with curl-aes128 (curl on the cipher the client prefers) beside
# curl; otherwise from a plain HTTP server that never is the bottleneck.
# Each MORE_BINARY takes the same arguments as quorlinhub-fetch (URL FILE) and is measured
# under its own name. The clients take turns for ROUNDS rounds (default 3); each figure is
# the median of its rounds, so a passing load on the machine does not favour one of them.
# A second, small run of quorlinhub-fetch shows whether its peak memory follows the size.
set -eu

https=
if [ "${1:-}" = --https ]; then
    https=1
    shift
fi
fetch=$1
size_mib=${2:-1024}
shift $(( $# >= 2 ? 2 : 1 ))
rounds=${ROUNDS:-3}
here=$(dirname "$0")
work=$(mktemp -d /tmp/quorlinhub-bench-http.XXXXXX)
pids=
cleanup() {
    for pid in $pids; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

for tool in /usr/bin/time curl wget python3; do
    command -v "$tool" >/dev/null || { echo "missing: $tool (apt-get install -y time curl wget)" >&2; exit 1; }
done

echo "creating a $size_mib MiB file in $work"
mkdir "$work/files"
head -c $((size_mib * 1048576)) /dev/urandom >"$work/files/source.bin"
head -c $((16 * 1048576)) /dev/urandom >"$work/files/small.bin"

curl_trust=
wget_trust=
if [ -n "$https" ]; then
    command -v nginx >/dev/null || { echo "missing: nginx (apt-get install -y nginx)" >&2; exit 1; }
    sh "$here/../../tests/support/loopback-nginx.sh" "$work/nginx" "$work/files" >"$work/nginx.log" 2>&1 &
    pids=$!
    until [ -s "$work/nginx/ports" ] && curl -s -o /dev/null --cacert "$work/nginx/tls/ca.pem" \
        "https://localhost:$(awk '/^https /{print $2}' "$work/nginx/ports")/small.bin"; do
        kill -0 "$pids" 2>/dev/null || { cat "$work/nginx.log" >&2; exit 1; }
        sleep 0.1
    done
    base="https://localhost:$(awk '/^https /{print $2}' "$work/nginx/ports")"
    url="$base/source.bin"
    small_url="$base/small.bin"
    export SSL_CERT_FILE="$work/nginx/tls/ca.pem"
    curl_trust="--cacert $SSL_CERT_FILE"
    wget_trust="--ca-certificate=$SSL_CERT_FILE"
else
    python3 "$here/serve_file.py" "$work/files/source.bin" >"$work/port" &
    pids=$!
    python3 "$here/serve_file.py" "$work/files/small.bin" >"$work/small-port" &
    pids="$pids $!"
    while [ ! -s "$work/port" ] || [ ! -s "$work/small-port" ]; do sleep 0.1; done
    url="http://127.0.0.1:$(cat "$work/port")/source.bin"
    small_url="http://127.0.0.1:$(cat "$work/small-port")/small.bin"
fi

# measure NAME COMMAND...: one run, "wall cpu peak_kib" appended to results
measure() {
    name=$1
    shift
    rm -f "$work/out.bin"
    /usr/bin/time -f "%e %U %S %M" -o "$work/time" "$@" >/dev/null 2>"$work/stderr" || {
        echo "$name failed:" >&2
        cat "$work/stderr" >&2
        exit 1
    }
    if [ "$name" != "fetch-16MiB" ] && ! cmp -s "$work/out.bin" "$work/files/source.bin"; then
        echo "$name: downloaded file differs" >&2
        exit 1
    fi
    awk -v n="$name" '{ printf "%s %s %.2f %s\n", n, $1, $2 + $3, $4 }' "$work/time" >>"$work/results"
}

: >"$work/results"
round=0
while [ "$round" -lt "$rounds" ]; do
    round=$((round + 1))
    echo "round $round of $rounds"
    # $curl_trust and $wget_trust are one word or none.
    # shellcheck disable=SC2086
    measure curl curl -s $curl_trust -o "$work/out.bin" "$url"
    # shellcheck disable=SC2086
    measure wget wget -q $wget_trust -O "$work/out.bin" "$url"
    # The client prefers AES-128-GCM; curl told to do the same shows what the cipher is worth.
    if [ -n "$https" ]; then
        # shellcheck disable=SC2086
        measure curl-aes128 curl -s $curl_trust --tls13-ciphers TLS_AES_128_GCM_SHA256 -o "$work/out.bin" "$url"
    fi
    measure quorlinhub-fetch "$fetch" "$url" "$work/out.bin"
    for more in "$@"; do
        measure "$(basename "$more")" "$more" "$url" "$work/out.bin"
    done
done
measure fetch-16MiB "$fetch" "$small_url" "$work/out.bin"

awk -v mib="$size_mib" '
    function median(list, count,    i, j, t, v) {
        split(list, v, " ")
        for (i = 1; i <= count; i++) for (j = i + 1; j <= count; j++) if (v[j] < v[i]) { t = v[i]; v[i] = v[j]; v[j] = t }
        return count % 2 ? v[(count + 1) / 2] : (v[count / 2] + v[count / 2 + 1]) / 2
    }
    {
        if (!($1 in runs)) order[++names] = $1
        runs[$1]++; wall[$1] = wall[$1] " " $2; cpu[$1] = cpu[$1] " " $3; if ($4 > mem[$1]) mem[$1] = $4
    }
    END {
        for (i = 1; i <= names; i++) { n = order[i]; w[n] = median(wall[n], runs[n]); c[n] = median(cpu[n], runs[n]) }
        cw = w["curl"] > 0 ? w["curl"] : 0.01; cc = c["curl"] > 0 ? c["curl"] : 0.01; cm = mem["curl"]
        printf "%-18s %9s %9s %9s %11s %9s %9s %9s\n", "client", "wall s", "MiB/s", "cpu s", "peak KiB", "wall/curl", "cpu/curl", "mem/curl"
        for (i = 1; i <= names; i++) {
            n = order[i]
            size = (n == "fetch-16MiB") ? 16 : mib
            printf "%-18s %9.2f %9.0f %9.2f %11d %9.2f %9.2f %9.2f\n", n, w[n], size / (w[n] > 0 ? w[n] : 0.01),
                c[n], mem[n], w[n] / cw, c[n] / cc, mem[n] / cm
        }
    }' "$work/results"
