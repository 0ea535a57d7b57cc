# Sourced by sanitize.sh and valgrind.sh (not run on its own).
#
# debug_wheel_venv PYTHON BUILD [CMAKE_DEFINE ...]
#   builds a wheel of this tree with debug information (RelWithDebInfo, so
#   that reports name source lines), with the given CMake definitions
#   (NAME=VALUE), in BUILD/wheel-build, and installs it with the test extra in
#   a new virtual environment BUILD/venv.
debug_wheel_venv() {
    local python=$1 build=$2
    shift 2
    local settings=(--config-settings=cmake.build-type=RelWithDebInfo
                    --config-settings=build-dir="$build/wheel-build")
    local define
    for define in "$@"; do settings+=(--config-settings=cmake.define."$define"); done
    rm -rf "$build/wheelhouse" "$build/venv"
    "$python" -m pip wheel --quiet --no-deps --wheel-dir "$build/wheelhouse" "${settings[@]}" .
    local wheel
    wheel=$(ls "$build/wheelhouse"/varnel-*.whl)
    "$python" -m venv "$build/venv"
    "$build/venv/bin/python" -m pip install --quiet --upgrade pip
    "$build/venv/bin/python" -m pip install --quiet "$wheel[test]"
}
