#!/usr/bin/env bash
# Sets up and runs the tests from a fresh clone.
#
#   ./scripts/test.sh          the quick run, a few minutes:
#     1. installs the Debian packages the tests need when they are missing
#        (scripts/lib/ensure_packages.sh; needs root or sudo), and tests that
#        install step itself (tests/scripts/);
#     2. checks that the C++ sources are formatted as .clang-format says;
#     3. builds the abi3 wheel and the GoogleTest tests of the numerical core
#        in one CMake tree (the core is compiled once for both), warnings as
#        errors, and runs the core tests (CTest);
#     4. the pytest suite against the installed wheel (tests/python, and
#        tests/kit where it exists) on the first CPython 3.11+ found. The
#        wheel is one stable-ABI binary for every CPython from 3.11 on, so one
#        interpreter tests the code; its test environment is set up while the
#        C++ compiles.
#   ./scripts/test.sh --full   what CI runs: the quick run, then the same
#     pytest suite with the same wheel on every other CPython 3.11+ found, the
#     documentation built with warnings as errors (scripts/docs.sh), and the
#     stages listed in full_stages below, each a script run with the first
#     CPython found.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$root/build/test

# The stages of --full after the CPython matrix and the docs, in order:
# scripts/NAME.sh PYTHON.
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
background=()  # jobs started here, stopped if the run ends before they do
# The times of the stages that ran, also when one of them failed.
on_exit() {
    local status=$?
    local pid
    for pid in "${background[@]:-}"; do
        [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
    done
    echo "== times"
    printf '%s\n' "${timings[@]}"
    ((status == 0)) || printf '%-34s %4d s\n' "(failed stage)" $((SECONDS - stage_started))
    printf '%-34s %4d s\n' "total" $((SECONDS - started))
}
trap on_exit EXIT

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
((${#pythons[@]})) || { echo "no CPython 3.11 or later found" >&2; exit 1; }
first=${pythons[0]#*=}
first_version=${pythons[0]%%=*}

# A new virtual environment with the test dependencies of pyproject.toml (the
# package's own and its test extra), for the wheel to be installed into.
test_venv() {  # test_venv PYTHON VENV
    local exe=$1 venv=$2 requirements
    rm -rf "$venv"
    "$exe" -m venv "$venv"
    "$venv/bin/python" -m pip install --quiet --upgrade pip
    mapfile -t requirements < <("$venv/bin/python" - "$root/pyproject.toml" <<'EOF'
import sys
import tomllib

with open(sys.argv[1], "rb") as file:
    project = tomllib.load(file)["project"]
print("\n".join(project["dependencies"] + project["optional-dependencies"]["test"]))
EOF
    )
    "$venv/bin/python" -m pip install --quiet "${requirements[@]}"
}

# The first CPython's test environment is made while the C++ compiles: pip
# mostly waits on the disk and the network, the compiler on the processor.
first_venv=$build/venv-$first_version
mkdir -p "$build"
test_venv "$first" "$first_venv" >"$build/venv-$first_version.log" 2>&1 &
venv_job=$!
background+=("$venv_job")

echo "== building the wheel and the core tests with $first"
# One CMake tree (build/test/cmake) for the wheel's extension modules and the
# core tests, so the numerical core is compiled once: the wheel's build with
# the tests switched on and warnings as errors, kept for CTest to run in.
rm -rf "$build/wheelhouse"
CMAKE_BUILD_PARALLEL_LEVEL=$(nproc) "$first" -m pip wheel --quiet --no-deps --wheel-dir "$build/wheelhouse" \
    --config-settings=build-dir="$build/cmake" \
    --config-settings=cmake.define.VARNEL_BUILD_TESTS=ON \
    --config-settings=cmake.define.VARNEL_WERROR=ON .
wheel=$(ls "$build/wheelhouse"/varnel-*.whl)
stage_done "wheel and core tests built"

echo "== core tests"
ctest --test-dir "$build/cmake" --output-on-failure -j "$(nproc)"
stage_done "core tests"

test_dirs=("$root/tests/python")
[ -d "$root/tests/kit" ] && test_dirs+=("$root/tests/kit")
python_tests() {  # python_tests VERSION VENV: installs the wheel and runs pytest
    local version=$1 venv=$2
    echo "== Python tests on CPython $version ($venv)"
    "$venv/bin/python" -m pip install --quiet "$wheel[test]"
    # Run from outside the source tree so that the installed package is imported.
    (cd "$build" && "$venv/bin/python" -m pytest -c "$root/pyproject.toml" --rootdir "$root" "${test_dirs[@]}")
    stage_done "Python tests on CPython $version"
}

if ! wait "$venv_job"; then
    cat "$build/venv-$first_version.log" >&2
    echo "setting up the test environment of CPython $first_version failed" >&2
    exit 1
fi
python_tests "$first_version" "$first_venv"

if ((!full)); then
    others=("${pythons[@]:1}")
    if ((${#others[@]})); then
        echo "The other CPythons found (${others[*]%%=*}) are tested by ./scripts/test.sh --full."
    fi
    exit 0
fi

# The same wheel, the same suite, on every other CPython: the stable ABI is
# meant to load in each, and each has its own NumPy and interpreter.
for entry in "${pythons[@]:1}"; do
    version=${entry%%=*}
    venv=$build/venv-$version
    test_venv "${entry#*=}" "$venv"
    python_tests "$version" "$venv"
done

echo "== documentation (warnings as errors)"
"$root/scripts/docs.sh" --wheel "$wheel" "$first"
stage_done "documentation"

for stage in "${full_stages[@]}"; do
    echo "== $stage stage on CPython $first_version"
    "$root/scripts/$stage.sh" "$first"
    stage_done "$stage stage"
done
