#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build (LV_FUZZ=ON, as scripts/test.sh
# makes build-asan) for a bounded time, two at a time, under the sanitizers
# it was built with:
#   ./scripts/fuzz.sh [BUILD [SECONDS]]     (default build-asan, 45 s each)
# Each target starts from its seeds (BUILD/fuzz-seeds, made by the target
# fuzz_seeds) and the corpus it grew before (BUILD/fuzz-corpus). A crash, a
# leak, undefined behaviour, a hang or too much memory fails the run; the
# input is kept in BUILD/fuzz-crashes and the log in BUILD/fuzz-logs.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-asan}
seconds=${2:-45}
mkdir -p "$build/fuzz-corpus" "$build/fuzz-crashes" "$build/fuzz-logs"

run_one() {
    local build=$1 seconds=$2 target=$3
    mkdir -p "$build/fuzz-corpus/$target"
    if "$build/bin/fuzz_$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2560 -max_len=65536 \
        -print_final_stats=1 -artifact_prefix="$build/fuzz-crashes/$target-" \
        "$build/fuzz-corpus/$target" "$build/fuzz-seeds/$target" >"$build/fuzz-logs/$target.log" 2>&1; then
        echo "fuzz_$target: $(grep -m1 -o 'number_of_executed_units: *[0-9]*' "$build/fuzz-logs/$target.log" | grep -o '[0-9]*$') inputs, no failure"
    else
        echo "fuzz_$target FAILED; the end of $build/fuzz-logs/$target.log:"
        tail -n 40 "$build/fuzz-logs/$target.log"
        return 1
    fi
}
export -f run_one

printf '%s\n' gzip enc zip settings decrypt gunzip unzip \
    | xargs -P 2 -I{} bash -c 'run_one "$@"' _ "$build" "$seconds" {}
