#!/usr/bin/env bash
# valgrind memcheck over
#   1. the GoogleTest tests of the numerical core, with every check memcheck
#      has: invalid reads and writes, uses of uninitialised values, leaks;
#   2. a representative part of the pytest suite (module, argument parsing,
#      Layer, MultiLayer, results, the slab physics) against an ordinary build of
#      the extension, the interpreter allocating with plain malloc so that
#      memcheck sees every object: invalid reads and writes, frees, and
#      definitely lost blocks. Uninitialised values are not tracked there (see
#      below).
# Any error fails the run. Takes a few minutes; a stage of test.sh --full.
#   ./scripts/valgrind.sh [python3]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$root/build/valgrind
python=${1:-python3}
. "$root/scripts/debug_wheel_venv.sh"

. "$root/scripts/lib/ensure_packages.sh"
ensure_packages valgrind g++ make cmake libgtest-dev

memcheck=(valgrind --tool=memcheck --error-exitcode=99 --leak-check=full --num-callers=30)

echo "== valgrind: core tests"
cmake -S . -B "$build/core" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARNEL_BUILD_TESTS=ON >/dev/null
cmake --build "$build/core" -j "$(nproc)"
# Valgrind's operator new cannot throw std::bad_alloc (it aborts instead), so
# the two tests of allocations that must fail (4 EiB of samples, 2.9e18 bytes
# of modes) are left out.
for test in "$build"/core/tests/core/test_*; do
    [ -x "$test" ] || continue
    echo "-- $(basename "$test")"
    "${memcheck[@]}" --quiet "$test" --gtest_brief=1 --gtest_filter=-EvenlySpaced.SequencesTooLongToStoreFail:ModeCompleteness.MoreModesThanMemoryHoldsIsAnInternalFailure
done

echo "== valgrind: building the wheel with $python (with debug information)"
debug_wheel_venv "$python" "$build"
venv=$build/venv

tests=(test_module.py test_arguments.py test_layer.py test_multilayer.py test_results.py
       test_physics_slab.py)
echo "== valgrind memcheck: ${tests[*]}"
# Reachable blocks at exit are the interpreter's (modules, types, interned
# strings); only definitely lost ones count as leaks. Possibly lost blocks are
# objects whose pointer sits past the GC header, which memcheck cannot tell apart.
# Uses of uninitialised values are not tracked: CPython 3.11 normalises a zero
# int by reading a digit it never wrote (maybe_small_long; int('0') alone gives
# nine reports), and memcheck then flags every later use of that int anywhere
# in the interpreter, which no suppression can follow. Step 1 tracks them in
# the core, where the numerics live.
(cd "$build" && PYTHONMALLOC=malloc \
    "${memcheck[@]}" --undef-value-errors=no --show-leak-kinds=definite --errors-for-leak-kinds=definite \
    --suppressions="$root/tests/sanitizers/valgrind-python.supp" \
    "$venv/bin/python" -m pytest -c "$root/pyproject.toml" --rootdir "$root" -p no:cacheprovider \
    "${tests[@]/#/$root/tests/python/}")
