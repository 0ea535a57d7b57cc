#!/usr/bin/env bash
# Sets up and runs every test from a fresh clone:
#   1. the GoogleTest tests of the numerical core (CTest), warnings as errors;
#   2. the pytest suite against the installed package, on every CPython 3.11+
#      found on this machine (one abi3 wheel, built once, installed in each);
#   3. both again under AddressSanitizer and UndefinedBehaviorSanitizer, on the
#      first CPython found (scripts/sanitize.sh);
#   4. the core tests and a representative part of the pytest suite under
#      valgrind memcheck (scripts/valgrind.sh).
# Installs Debian's libgtest-dev when it is missing (needs root or sudo).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$root/build/test

need_packages=()
dpkg -s libgtest-dev >/dev/null 2>&1 || need_packages+=(libgtest-dev)
if ((${#need_packages[@]})); then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo=sudo
    $sudo apt-get update -qq
    $sudo DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need_packages[@]}"
fi

echo "== core tests"
cmake -S . -B "$build/core" -DCMAKE_BUILD_TYPE=Release -DVARNEL_BUILD_TESTS=ON -DVARNEL_WERROR=ON >/dev/null
cmake --build "$build/core" -j "$(nproc)"
ctest --test-dir "$build/core" --output-on-failure -j "$(nproc)"

# Every CPython 3.11 or later on this machine: python3 itself and pyenv's.
pythons=()
add_python() {
    local exe=$1 version
    version=$("$exe" -c 'import sys; print("%d.%d" % sys.version_info[:2]) if sys.version_info >= (3, 11) else None' 2>/dev/null) || return 0
    [ -n "$version" ] && [ "$version" != None ] || return 0
    for known in "${pythons[@]:-}"; do [ "${known%%=*}" = "$version" ] && return 0; done
    pythons+=("$version=$exe")
}
add_python "$(command -v python3)"
if command -v pyenv >/dev/null 2>&1; then
    for prefix in $(pyenv root)/versions/*; do
        [ -x "$prefix/bin/python3" ] && add_python "$prefix/bin/python3"
    done
fi

first=${pythons[0]#*=}
echo "== building the wheel with $first"
rm -rf "$build/wheelhouse"
"$first" -m pip wheel --quiet --no-deps --wheel-dir "$build/wheelhouse" .
wheel=$(ls "$build/wheelhouse"/varnel-*.whl)

for entry in "${pythons[@]}"; do
    version=${entry%%=*}
    exe=${entry#*=}
    echo "== Python tests on CPython $version ($exe)"
    venv=$build/venv-$version
    rm -rf "$venv"
    "$exe" -m venv "$venv"
    "$venv/bin/python" -m pip install --quiet --upgrade pip
    "$venv/bin/python" -m pip install --quiet "$wheel[test]"
    # Run from outside the source tree so that the installed package is imported.
    (cd "$build" && "$venv/bin/python" -m pytest -c "$root/pyproject.toml" --rootdir "$root" "$root/tests/python")
done

echo "== sanitizer stage on CPython ${pythons[0]%%=*}"
"$root/scripts/sanitize.sh" "$first"

echo "== valgrind stage on CPython ${pythons[0]%%=*}"
"$root/scripts/valgrind.sh" "$first"
