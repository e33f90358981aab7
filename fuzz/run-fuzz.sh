#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs every fuzz target of a fuzz build for a set time, one after the other, and prints
# per target how many inputs it ran and what it found.
#   fuzz/run-fuzz.sh BUILD_DIR SECONDS [TARGET...]
# Inputs that libFuzzer finds interesting collect in BUILD_DIR/fuzz/corpus/<target> (the seed
# corpus in fuzz/corpus/ is only read); a finding is written to BUILD_DIR/fuzz/findings/.
# Each run is niced: the machine is shared. FUZZ_RUNS=N runs N inputs instead of a time.
# BUILD_DIR/fuzz/executions.txt keeps each target's executions over all runs.
set -uo pipefail

build=$(cd "$1" && pwd)
seconds=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    targets=(fuzz_packet_reader fuzz_catalogue_cache fuzz_user_dat fuzz_set_ini fuzz_registry_hive
             fuzz_http_response fuzz_command_line fuzz_gbk_fields fuzz_wine_registry fuzz_windows_icon)
fi

# Longest input per target: a whole cache file of full tables, a header of many lines, a
# little past the largest user.dat; the others stay small so that each run tries many of them
# (every read of set.ini parses the whole file).
max_len() {
    case $1 in
        fuzz_catalogue_cache) echo 36000 ;;
        fuzz_packet_reader | fuzz_http_response | fuzz_windows_icon) echo 16384 ;;
        fuzz_registry_hive | fuzz_wine_registry) echo 2048 ;;
        fuzz_user_dat) echo 1300 ;;
        fuzz_set_ini) echo 1024 ;;
        *) echo 4096 ;;
    esac
}

findings_total=0
summary=()
for target in "${targets[@]}"; do
    binary="$build/fuzz/$target"
    work="$build/fuzz/corpus/$target"
    findings="$build/fuzz/findings/$target"
    mkdir -p "$work" "$findings"
    log="$build/fuzz/$target.log"
    if [ -n "${FUZZ_RUNS:-}" ]; then limit=(-runs="$FUZZ_RUNS"); else limit=(-max_total_time="$seconds"); fi
    echo "== $target"
    # ASan keeps every distinct allocation stack it has seen, so a long run grows past
    # libFuzzer's default 2 GB limit without any leak; a leak is still caught per input.
    nice -n 10 "$binary" "$work" "$here/corpus/$target" "${limit[@]}" -max_len="$(max_len "$target")" \
        -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix="$findings/" >"$log" 2>&1
    status=$?
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    found=$(find "$findings" -type f | wc -l)
    tally="$build/fuzz/executions.txt"
    touch "$tally"
    total=$(( $(sed -n "s/^$target //p" "$tally") + ${runs:-0} ))
    { grep -v "^$target " "$tally"; echo "$target $total"; } >"$tally.new" && mv "$tally.new" "$tally"
    findings_total=$((findings_total + found))
    if [ "$status" -ne 0 ]; then
        tail -30 "$log"
    fi
    summary+=("$(printf '%-22s %12s executions (%s in all)  %3d findings' "$target" "${runs:-?}" "$total" "$found")")
done
echo
printf '%s\n' "${summary[@]}"
[ "$findings_total" -eq 0 ]
