#!/usr/bin/env bash
# Installs what is missing, configures, builds into build/ and runs every
# test (extra arguments go to that ctest). Then one clang build with
# AddressSanitizer and UBSan (build-asan/): every test program built so and
# with zlib's inflate runs in it, and every fuzz target of it (libFuzzer's
# coverage) for a bounded time (LV_FUZZ_SECONDS each, default 45).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$jobs"
# The tests run with a desktop session's soft open-file limit, not whatever
# the machine gives: what needs more descriptors fails here as it would
# there. A machine whose hard limit is lower keeps its own.
hard=$(ulimit -Hn)
if [ "$hard" = unlimited ] || [ "$hard" -ge 1024 ]; then
  ulimit -Sn 1024
fi
ctest --test-dir build --output-on-failure -j "$jobs" "$@"

# The sanitizer build inflates with zlib, so the fallback of a build without
# ISA-L is tested as well; the normal build and the fuzz targets use ISA-L.
CC=clang CXX=clang++ cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Release -DLV_SANITIZE=ON -DLV_FUZZ=ON \
    -DLV_USE_ISAL=OFF
cmake --build build-asan -j "$jobs" --target all fuzz_seeds
# The slow label's large archives are mostly time spent by the peers that
# read them; their code paths run sanitized in the small cases.
ctest --test-dir build-asan --output-on-failure -j "$jobs" -LE '^slow$'
./scripts/fuzz.sh build-asan "${LV_FUZZ_SECONDS:-45}"
