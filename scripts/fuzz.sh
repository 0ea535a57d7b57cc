#!/usr/bin/env bash
# Fuzzes the numerical core with libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer (a development tool, not part of CI): builds the
# targets in tests/fuzz/ with clang and runs each one in turn for a fixed time,
# one process at a time, keeping its corpus under build/fuzz/corpus/<target>
# so that later runs start from what earlier ones found.
#
#   scripts/fuzz.sh [SECONDS_PER_TARGET] [TARGET...]
#
# SECONDS_PER_TARGET defaults to $FUZZ_SECONDS or 60; TARGET is any of
# evenly_spaced, grid, mode_search, field (all by default). Installs Debian's
# clang and its sanitizer and libFuzzer runtime when missing (needs root or
# sudo). A crash leaves its input in build/fuzz/artifacts/ and makes the script
# exit with status 1 after the remaining targets; rerun one input with
#   build/fuzz/bin/fuzz_<target> build/fuzz/artifacts/<target>-crash-<hash>
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=$root/build/fuzz

seconds=${1:-${FUZZ_SECONDS:-60}}
shift $(($# > 0 ? 1 : 0))
targets=("$@")
((${#targets[@]})) || targets=(evenly_spaced grid mode_search field)

. "$root/scripts/lib/ensure_packages.sh"
# The fuzzer, ASan and UBSan runtimes of Debian's clang live in libclang-rt-14-dev.
ensure_packages clang libclang-rt-14-dev

# The core's own arithmetic rules (no contraction, no fast-math) under the
# sanitizers; UBSan stops at its first report so that libFuzzer keeps the input.
flags=(-std=c++20 -O1 -g -ffp-contract=off -fno-fast-math -fno-omit-frame-pointer
       -fno-sanitize-recover=all -Wall -Wextra -Isrc/core -Itests/fuzz)
mkdir -p "$out/obj" "$out/bin" "$out/corpus" "$out/artifacts" "$out/logs"

echo "== build"
objects=()
for source in src/core/*/*.cpp; do
    object=$out/obj/$(basename "${source%.cpp}").o
    clang++ "${flags[@]}" -fsanitize=fuzzer-no-link,address,undefined -c "$source" -o "$object"
    objects+=("$object")
done
for target in "${targets[@]}"; do
    clang++ "${flags[@]}" -fsanitize=fuzzer,address,undefined "tests/fuzz/fuzz_$target.cpp" \
        "${objects[@]}" -o "$out/bin/fuzz_$target"
done

status=0
summary=()
for target in "${targets[@]}"; do
    echo "== fuzz_$target for ${seconds} s"
    corpus=$out/corpus/$target
    mkdir -p "$corpus"
    seeds=()
    [ -d "tests/fuzz/seeds/$target" ] && seeds=("tests/fuzz/seeds/$target")
    log=$out/logs/$target.log
    # One worker; a unit slower than 10 s or a process above 2 GiB is a finding.
    if "$out/bin/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -max_len=512 -print_final_stats=1 -print_funcs=0 -artifact_prefix="$out/artifacts/$target-" \
        "$corpus" "${seeds[@]}" >"$log" 2>&1; then
        result=ok
    else
        result="CRASH (see $log)"
        status=1
    fi
    executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    coverage=$(grep -o 'cov: [0-9]* ft: [0-9]*' "$log" | tail -n 1 || true)
    corpus_size=$(find "$corpus" -type f | wc -l)
    summary+=("$(printf '%-14s %12s executions  %-22s corpus %6s  %s' \
        "$target" "${executions:-?}" "${coverage:-cov: ?}" "$corpus_size" "$result")")
    tail -n 3 "$log"
done

echo "== summary (${seconds} s per target)"
printf '%s\n' "${summary[@]}"
exit "$status"
