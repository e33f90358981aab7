#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Downloads the same file from a loopback server with quorlinhub-fetch, curl and wget and
# prints wall time, CPU time and peak memory of each, with the ratios to curl.
#   run_bench.sh FETCH_BINARY [SIZE_MIB [MORE_BINARY...]]     (default 1024)
# Each MORE_BINARY takes the same arguments as quorlinhub-fetch (URL FILE) and is measured
# under its own name.
# A second, small run of quorlinhub-fetch shows whether its peak memory follows the size.
set -eu

fetch=$1
size_mib=${2:-1024}
shift $(( $# >= 2 ? 2 : 1 ))
here=$(dirname "$0")
work=$(mktemp -d /tmp/quorlinhub-bench-http.XXXXXX)
server_pid=
cleanup() {
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

for tool in /usr/bin/time curl wget python3; do
    command -v "$tool" >/dev/null || { echo "missing: $tool (apt-get install -y time curl wget)" >&2; exit 1; }
done

echo "creating a $size_mib MiB file in $work"
head -c $((size_mib * 1048576)) /dev/urandom >"$work/source.bin"
head -c $((16 * 1048576)) /dev/urandom >"$work/small.bin"

python3 "$here/serve_file.py" "$work/source.bin" >"$work/port" &
server_pid=$!
python3 "$here/serve_file.py" "$work/small.bin" >"$work/small-port" &
small_pid=$!
trap 'kill $small_pid 2>/dev/null || true; cleanup' EXIT INT TERM
while [ ! -s "$work/port" ] || [ ! -s "$work/small-port" ]; do sleep 0.1; done
url="http://127.0.0.1:$(cat "$work/port")/source.bin"
small_url="http://127.0.0.1:$(cat "$work/small-port")/small.bin"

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
    if [ "$name" != "fetch-16MiB" ] && ! cmp -s "$work/out.bin" "$work/source.bin"; then
        echo "$name: downloaded file differs" >&2
        exit 1
    fi
    awk -v n="$name" '{ printf "%s %s %.2f %s\n", n, $1, $2 + $3, $4 }' "$work/time" >>"$work/results"
}

: >"$work/results"
measure curl curl -s -o "$work/out.bin" "$url"
measure wget wget -q -O "$work/out.bin" "$url"
measure quorlinhub-fetch "$fetch" "$url" "$work/out.bin"
for more in "$@"; do
    measure "$(basename "$more")" "$more" "$url" "$work/out.bin"
done
measure fetch-16MiB "$fetch" "$small_url" "$work/out.bin"

awk -v mib="$size_mib" '
    { name[NR] = $1; wall[NR] = $2; cpu[NR] = $3; mem[NR] = $4; if ($1 == "curl") { cw = $2; cc = $3; cm = $4 } }
    END {
        printf "%-18s %9s %9s %9s %11s %9s %9s %9s\n", "client", "wall s", "MiB/s", "cpu s", "peak KiB", "wall/curl", "cpu/curl", "mem/curl"
        for (i = 1; i <= NR; i++) {
            size = (name[i] == "fetch-16MiB") ? 16 : mib
            printf "%-18s %9.2f %9.0f %9.2f %11d %9.2f %9.2f %9.2f\n", name[i], wall[i], size / (wall[i] > 0 ? wall[i] : 0.01),
                cpu[i], mem[i], wall[i] / (cw > 0 ? cw : 0.01), cpu[i] / (cc > 0 ? cc : 0.01), mem[i] / cm
        }
    }' "$work/results"
