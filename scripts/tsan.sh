#!/usr/bin/env bash
# The ThreadSanitizer stage: builds the numerical core, varnelkit's batch
# engine and the engine's GoogleTest tests with -fsanitize=thread (g++, cmake
# option VARNEL_TSAN) and runs those tests: the calling thread and the pool's
# threads (kept between calls) sharing the points, cancellation from the
# calling thread's hook, a failure stopping the points after it, and the
# results read back once every helper has left the call. Any data
# race, or any other report, fails the stage.
#   ./scripts/tsan.sh
set -euo pipefail
cd "$(dirname "$0")/.."
build=$PWD/build/tsan
export CXX=g++

[ -e "$(g++ -print-file-name=libtsan.so)" ] || { echo "tsan.sh: libtsan not found (g++ 12 with libtsan2)" >&2; exit 1; }

# halt_on_error: the first report ends the test process with a failure;
# second_deadlock_stack gives both stacks of a lock-order report.
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 history_size=4"

echo "== ThreadSanitizer: batch engine tests"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARNEL_BUILD_TESTS=ON \
    -DVARNEL_WERROR=ON -DVARNEL_TSAN=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target kit_test_batch
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" -R '^kit\.'
