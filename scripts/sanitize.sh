#!/usr/bin/env bash
# The sanitizer stage of the tests: builds the numerical core, its GoogleTest
# tests and the extension module with AddressSanitizer and
# UndefinedBehaviorSanitizer (g++, cmake option VARNEL_SANITIZE), then runs
#   1. the core tests (CTest);
#   2. the pytest suite against the sanitized extension, in an interpreter that
#      is not sanitized itself: the ASan runtime is preloaded, Python allocates
#      with plain malloc (so every object varnel touches is checked and every
#      leaked one is seen) and LeakSanitizer checks the process at exit;
#   3. varnelkit's tests, the mode-field validation and the example scripts
#      (the examples each in an interpreter of its own), with memory errors
#      and undefined behaviour checked but not leaks (NumPy's and
#      matplotlib's module initialisation leave objects behind; varnel's own
#      calls are leak-checked in step 2).
# Any memory error, undefined behaviour or unsuppressed leak fails the stage.
# ./scripts/test.sh --full runs it on the first CPython it finds; on its own:
#   ./scripts/sanitize.sh [python3]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$root/build/sanitize
python=${1:-python3}
. "$root/scripts/debug_wheel_venv.sh"
. "$root/scripts/lib/ensure_packages.sh"
# g++ brings the ASan and UBSan runtimes (libasan8, libubsan1).
ensure_packages g++ make cmake libgtest-dev
export CXX=g++

asan_runtime=$(g++ -print-file-name=libasan.so)
# libstdc++ is preloaded too: ASan looks up the real __cxa_throw when it starts,
# and an interpreter that does not link libstdc++ would leave it unresolved, so
# the first C++ exception thrown by an extension would stop the process.
libstdcxx=$(g++ -print-file-name=libstdc++.so)
for library in "$asan_runtime" "$libstdcxx"; do
    [ -e "$library" ] || { echo "sanitize.sh: $library not found (g++ 12 with libasan8)" >&2; exit 1; }
done

export UBSAN_OPTIONS=print_stacktrace=1
# The core tests are sanitized executables: leaks are checked at their exit.
export ASAN_OPTIONS=detect_leaks=1

echo "== sanitizer: core tests (AddressSanitizer, UndefinedBehaviorSanitizer)"
cmake -S . -B "$build/core" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARNEL_BUILD_TESTS=ON \
    -DVARNEL_WERROR=ON -DVARNEL_SANITIZE=ON >/dev/null
cmake --build "$build/core" -j "$(nproc)"
ctest --test-dir "$build/core" --output-on-failure -j "$(nproc)"

echo "== sanitizer: building the sanitized wheel with $python"
debug_wheel_venv "$python" "$build" VARNEL_SANITIZE=ON
venv=$build/venv

# Only the test processes get the preloaded runtime, not pip or cmake above.
# VARNEL_SANITIZER lets the few tests that cannot be meaningful here skip
# themselves (each says why).
sanitized=(env LD_PRELOAD="$asan_runtime $libstdcxx" PYTHONMALLOC=malloc VARNEL_SANITIZER=1
           LSAN_OPTIONS="suppressions=$root/tests/sanitizers/lsan.supp")
pytest=("$venv/bin/python" -m pytest -c "$root/pyproject.toml" --rootdir "$root" -p no:cacheprovider)

echo "== sanitizer: Python tests against the sanitized extension"
# Full allocation stacks (the interpreter has no frame pointers, so the fast
# unwinder stops inside it): they show whether a leak comes from varnel.
# The tests that import NumPy run in the next step: NumPy's module
# initialisation keeps allocations for the life of the process, which
# LeakSanitizer would report at exit.
numpy_tests=(test_examples.py test_physics_stable_fields.py)
(cd "$build" && "${sanitized[@]}" ASAN_OPTIONS=detect_leaks=1:fast_unwind_on_malloc=0:malloc_context_size=20 \
    "${pytest[@]}" "${numpy_tests[@]/#/--ignore=$root/tests/python/}" "$root/tests/python")

echo "== sanitizer: varnelkit's tests, the field validation and the examples"
# Leak detection is off here (NumPy, see above); memory errors and undefined
# behaviour are still caught, in varnelkit's native module as in varnel.
(cd "$build" && "${sanitized[@]}" ASAN_OPTIONS=detect_leaks=0 \
    "${pytest[@]}" "$root/tests/kit" "${numpy_tests[@]/#/$root/tests/python/}")
