#!/usr/bin/env bash
# Runs a representative part of the pytest suite (module, argument parsing,
# Layer, MultiLayer, results, the slab physics) under valgrind's memcheck
# against an ordinary build of the extension. The interpreter allocates with
# plain malloc so that memcheck sees every object; any invalid read or write,
# use of uninitialised memory or definitely lost block fails the run.
# Suppressions (tests/sanitizers/valgrind-python.supp) cover only the
# interpreter's own allocations. Takes several minutes; not part of test.sh.
#   ./scripts/valgrind.sh [python3]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$root/build/valgrind
python=${1:-python3}

if ! command -v valgrind >/dev/null 2>&1; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo=sudo
    $sudo apt-get update -qq
    $sudo DEBIAN_FRONTEND=noninteractive apt-get install -y -qq valgrind
fi

echo "== valgrind: building the wheel with $python (with debug information)"
rm -rf "$build/wheelhouse"
"$python" -m pip wheel --quiet --no-deps --wheel-dir "$build/wheelhouse" \
    --config-settings=cmake.build-type=RelWithDebInfo \
    --config-settings=build-dir="$build/wheel-build" .
wheel=$(ls "$build/wheelhouse"/varnel-*.whl)
venv=$build/venv
rm -rf "$venv"
"$python" -m venv "$venv"
"$venv/bin/python" -m pip install --quiet --upgrade pip
"$venv/bin/python" -m pip install --quiet "$wheel[test]"

tests=(test_module.py test_arguments.py test_layer.py test_multilayer.py test_results.py
       test_physics_slab.py)
echo "== valgrind memcheck: ${tests[*]}"
# Reachable blocks at exit are the interpreter's (modules, types, interned
# strings); only definitely lost ones count as leaks. Possibly lost blocks are
# objects whose pointer sits past the GC header, which memcheck cannot tell apart.
(cd "$build" && PYTHONMALLOC=malloc valgrind --tool=memcheck --error-exitcode=99 \
    --leak-check=full --show-leak-kinds=definite --errors-for-leak-kinds=definite \
    --num-callers=30 --suppressions="$root/tests/sanitizers/valgrind-python.supp" \
    "$venv/bin/python" -m pytest -c "$root/pyproject.toml" --rootdir "$root" -p no:cacheprovider \
    "${tests[@]/#/$root/tests/python/}")
