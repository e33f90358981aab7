#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Downloads the same file from a loopback server with quorlinhub-fetch, curl and wget and
# prints wall time, CPU time and peak memory of each, with the ratios to curl.
#   run_bench.sh [--https] FETCH_BINARY [SIZE_MIB [MORE_BINARY...]]     (default 1024)
# --https: from Debian's nginx over TLS 1.3 (tests/support/loopback-nginx.sh), the clients
# trusting its test CA. curl, the reference, is held to the protocol and cipher suite the
# client negotiates (TLS 1.3, AES-128-GCM), and the run fails unless nginx's log shows both
# on them; curl-aes256 is curl on its own first choice. Otherwise from a plain HTTP server
# that never is the bottleneck.
# Each MORE_BINARY takes the same arguments as quorlinhub-fetch (URL FILE) and is measured
# under its own name. The clients take turns for ROUNDS rounds (default 3); each figure is
# the median of its rounds (the fastest round beside it), so a passing load on the machine
# does not favour one of them.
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
curl_suite=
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
    curl_suite="--tlsv1.3 --tls13-ciphers TLS_AES_128_GCM_SHA256"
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
    # The protocol and cipher suite nginx logged for this request.
    if [ -n "$https" ]; then
        tail -n 1 "$work/nginx/tls.log" | awk -v n="$name" '{ print n, $2, $3 }' >>"$work/tls"
    fi
}

: >"$work/results"
: >"$work/tls"
round=0
while [ "$round" -lt "$rounds" ]; do
    round=$((round + 1))
    echo "round $round of $rounds"
    # $curl_trust, $curl_suite and $wget_trust are words to split, or none.
    # shellcheck disable=SC2086
    measure curl curl -s $curl_trust $curl_suite -o "$work/out.bin" "$url"
    # shellcheck disable=SC2086
    measure wget wget -q $wget_trust -O "$work/out.bin" "$url"
    if [ -n "$https" ]; then
        # shellcheck disable=SC2086
        measure curl-aes256 curl -s $curl_trust -o "$work/out.bin" "$url"
    fi
    measure quorlinhub-fetch "$fetch" "$url" "$work/out.bin"
    for more in "$@"; do
        measure "$(basename "$more")" "$more" "$url" "$work/out.bin"
    done
done
measure fetch-16MiB "$fetch" "$small_url" "$work/out.bin"

if [ -n "$https" ]; then
    # A comparison on different terms would measure the cipher, not the client.
    sort -u "$work/tls" | awk '{ print "TLS of " $1 ": " $2 " " $3 }'
    fetch_tls=$(awk '$1 == "quorlinhub-fetch" { print $2, $3 }' "$work/tls" | sort -u)
    curl_tls=$(awk '$1 == "curl" { print $2, $3 }' "$work/tls" | sort -u)
    case $fetch_tls in TLS*) same=1 ;; *) same= ;; esac
    if [ -z "$same" ] || [ "$fetch_tls" != "$curl_tls" ] || [ "$(echo "$fetch_tls" | wc -l)" -ne 1 ]; then
        echo "quorlinhub-fetch and curl did not run on the same TLS protocol and cipher suite" >&2
        exit 1
    fi
fi

awk -v mib="$size_mib" '
    function median(list, count,    i, j, t, v) {
        split(list, v, " ")
        for (i = 1; i <= count; i++) for (j = i + 1; j <= count; j++) if (v[j] < v[i]) { t = v[i]; v[i] = v[j]; v[j] = t }
        return count % 2 ? v[(count + 1) / 2] : (v[count / 2] + v[count / 2 + 1]) / 2
    }
    function least(list,    i, n, v, m) {
        n = split(list, v, " ")
        m = v[1]
        for (i = 2; i <= n; i++) if (v[i] < m) m = v[i]
        return m
    }
    {
        if (!($1 in runs)) order[++names] = $1
        runs[$1]++; wall[$1] = wall[$1] " " $2; cpu[$1] = cpu[$1] " " $3; if ($4 > mem[$1]) mem[$1] = $4
    }
    END {
        for (i = 1; i <= names; i++) {
            n = order[i]
            w[n] = median(wall[n], runs[n]); c[n] = median(cpu[n], runs[n]); wl[n] = least(wall[n]); cl[n] = least(cpu[n])
        }
        cw = w["curl"] > 0 ? w["curl"] : 0.01; cc = c["curl"] > 0 ? c["curl"] : 0.01; cm = mem["curl"]
        printf "%-18s %9s %9s %9s %9s %9s %11s %9s %9s %9s\n", "client", "wall s", "(least)", "MiB/s", "cpu s", "(least)",
            "peak KiB", "wall/curl", "cpu/curl", "mem/curl"
        for (i = 1; i <= names; i++) {
            n = order[i]
            size = (n == "fetch-16MiB") ? 16 : mib
            printf "%-18s %9.2f %9.2f %9.0f %9.2f %9.2f %11d %9.2f %9.2f %9.2f\n", n, w[n], wl[n],
                size / (w[n] > 0 ? w[n] : 0.01), c[n], cl[n], mem[n], w[n] / cw, c[n] / cc, mem[n] / cm
        }
    }' "$work/results"
