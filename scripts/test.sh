#!/usr/bin/env bash
# Sets up and runs the tests from a fresh clone.
#
#   ./scripts/test.sh          the quick run:
#     1. installs the Debian packages the tests need when they are missing
#        (scripts/lib/ensure_packages.sh; needs root or sudo), and tests that
#        install step itself (tests/scripts/);
#     2. checks that the C++ sources are formatted as .clang-format says;
#     3. the GoogleTest tests of the numerical core (CTest), warnings as errors;
#     4. the pytest suite against the installed package (tests/python, and
#        tests/kit where it exists), on every CPython 3.11+ found on this
#        machine (one abi3 wheel, built once, installed in each).
#   ./scripts/test.sh --full   the quick run, then the stages listed in
#     full_stages below, each a script run with the first CPython found.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$root/build/test

# The stages of --full after the quick run, in order: scripts/NAME.sh PYTHON.
full_stages=(
    sanitize  # AddressSanitizer and UndefinedBehaviorSanitizer
    valgrind  # valgrind memcheck
    tsan      # ThreadSanitizer on varnelkit's batch engine
)

full=0
case "${1:-}" in
    "") ;;
    --full) full=1 ;;
    *) echo "usage: $0 [--full]" >&2; exit 2 ;;
esac

started=$SECONDS
timings=()
stage_started=$SECONDS
stage_done() {  # stage_done NAME: records the time since the last stage ended
    timings+=("$(printf '%-34s %4d s' "$1" $((SECONDS - stage_started)))")
    stage_started=$SECONDS
}
# The times of the stages that ran, also when one of them failed.
print_times() {
    local status=$?
    echo "== times"
    printf '%s\n' "${timings[@]}"
    ((status == 0)) || printf '%-34s %4d s\n' "(failed stage)" $((SECONDS - stage_started))
    printf '%-34s %4d s\n' "total" $((SECONDS - started))
}
trap print_times EXIT

echo "== packages"
. "$root/scripts/lib/ensure_packages.sh"
ensure_packages g++ make cmake libgtest-dev clang-format
"$root/tests/scripts/test_ensure_packages.sh"
stage_done "packages and the install step"

echo "== formatting (clang-format, .clang-format)"
# Debian's clang-format, the one installed above: another version may lay out
# the same code differently.
clang_format=/usr/bin/clang-format
"$clang_format" --version
mapfile -t sources < <(find src tests/core tests/kit tests/reference tests/fuzz benchmarks -name '*.cpp' -o -name '*.hpp' | sort)
"$clang_format" --dry-run -Werror "${sources[@]}"
echo "${#sources[@]} files formatted"
stage_done "formatting"

echo "== core tests"
cmake -S . -B "$build/core" -DCMAKE_BUILD_TYPE=Release -DVARNEL_BUILD_TESTS=ON -DVARNEL_WERROR=ON >/dev/null
cmake --build "$build/core" -j "$(nproc)"
ctest --test-dir "$build/core" --output-on-failure -j "$(nproc)"
stage_done "core tests"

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
stage_done "wheel"

test_dirs=("$root/tests/python")
[ -d "$root/tests/kit" ] && test_dirs+=("$root/tests/kit")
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
    (cd "$build" && "$venv/bin/python" -m pytest -c "$root/pyproject.toml" --rootdir "$root" "${test_dirs[@]}")
    stage_done "Python tests on CPython $version"
done

if ((full)); then
    for stage in "${full_stages[@]}"; do
        echo "== $stage stage on CPython ${pythons[0]%%=*}"
        "$root/scripts/$stage.sh" "$first"
        stage_done "$stage stage"
    done
fi
