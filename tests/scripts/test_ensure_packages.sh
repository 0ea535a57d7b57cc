#!/usr/bin/env bash
# Tests of scripts/lib/ensure_packages.sh, the install step of every script.
#
#   1. With stand-ins for dpkg-query, apt-get, id and sudo first on PATH: the
#      command lines it runs as root and as a user with sudo, that apt-get
#      update runs once and only when something is missing, and what it says.
#   2. For real, when the harmless package `hello` is not installed: the
#      install path with --simulate, so that apt-get resolves the very command
#      line against the machine's package lists without changing anything.
#      A broken command line fails here, not on a newcomer's machine.
#
# Run by scripts/test.sh; on its own: tests/scripts/test_ensure_packages.sh
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
helper=$root/scripts/lib/ensure_packages.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

passed=0
failed=0
check() {  # check NAME EXPECTED ACTUAL
    if [ "$2" == "$3" ]; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        printf 'FAILED %s\n--- expected\n%s\n--- actual\n%s\n' "$1" "$2" "$3"
    fi
}

# Stand-ins: every call of apt-get and sudo is logged with its environment
# variable; dpkg-query knows the packages listed in $work/installed.
bin=$work/bin
mkdir -p "$bin"
cat >"$bin/dpkg-query" <<'EOF'
#!/bin/sh
package=$(eval echo "\${$#}")
grep -qx "$package" "$STUB_DIR/installed" && printf installed && exit 0
echo "dpkg-query: no packages found matching $package" >&2
exit 1
EOF
cat >"$bin/apt-get" <<'EOF'
#!/bin/sh
echo "apt-get $* [DEBIAN_FRONTEND=${DEBIAN_FRONTEND:-}]" >>"$STUB_DIR/log"
EOF
cat >"$bin/sudo" <<'EOF'
#!/bin/sh
echo "sudo" >>"$STUB_DIR/log"
exec "$@"
EOF
cat >"$bin/id" <<'EOF'
#!/bin/sh
echo "$STUB_UID"
EOF
chmod +x "$bin"/*
printf 'libgtest-dev\nvalgrind\n' >"$work/installed"

stubbed() {  # stubbed UID COMMAND...: runs the helper's function with the stand-ins
    local uid=$1
    shift
    : >"$work/log"
    env -u VARNEL_APT_UPDATED -u VARNEL_APT_SIMULATE PATH="$bin:$PATH" STUB_DIR="$work" STUB_UID="$uid" \
        bash -c ". '$helper'; $*" 2>&1
}

output=$(stubbed 0 ensure_packages libgtest-dev valgrind)
check "nothing missing: message" "ensure_packages: nothing missing (libgtest-dev valgrind)" "$output"
check "nothing missing: no apt-get" "" "$(cat "$work/log")"

output=$(stubbed 0 ensure_packages libgtest-dev clang-format hello)
check "root: message" "ensure_packages: missing clang-format hello
ensure_packages: installed clang-format hello" "$output"
check "root: command lines" "apt-get update -qq [DEBIAN_FRONTEND=noninteractive]
apt-get install -y -qq --no-install-recommends clang-format hello [DEBIAN_FRONTEND=noninteractive]" \
    "$(cat "$work/log")"

stubbed 1000 ensure_packages clang-format >/dev/null
check "user with sudo: command lines" "sudo
apt-get update -qq [DEBIAN_FRONTEND=noninteractive]
sudo
apt-get install -y -qq --no-install-recommends clang-format [DEBIAN_FRONTEND=noninteractive]" \
    "$(cat "$work/log")"

# Two calls in one run, and a script started from it: one update in all.
stubbed 0 'ensure_packages clang-format >/dev/null; ensure_packages hello >/dev/null;
           bash -c ". '"'$helper'"'; ensure_packages gdb" >/dev/null'
check "one update per run" "apt-get update -qq [DEBIAN_FRONTEND=noninteractive]
apt-get install -y -qq --no-install-recommends clang-format [DEBIAN_FRONTEND=noninteractive]
apt-get install -y -qq --no-install-recommends hello [DEBIAN_FRONTEND=noninteractive]
apt-get install -y -qq --no-install-recommends gdb [DEBIAN_FRONTEND=noninteractive]" \
    "$(cat "$work/log")"

output=$(stubbed 0 VARNEL_APT_SIMULATE=1 ensure_packages hello)
check "simulate: message" "ensure_packages: missing hello
ensure_packages: simulated the install of hello" "$output"
check "simulate: command line" "apt-get update -qq [DEBIAN_FRONTEND=noninteractive]
apt-get install -y -qq --no-install-recommends --simulate hello [DEBIAN_FRONTEND=noninteractive]" \
    "$(cat "$work/log")"

# A failing apt-get stops the helper with an error.
cat >"$bin/apt-get" <<'EOF'
#!/bin/sh
exit 100
EOF
stubbed 0 ensure_packages hello >/dev/null
check "apt-get failure: status" 1 "$?"

# Executed as a script rather than sourced.
cat >"$bin/apt-get" <<'EOF'
#!/bin/sh
echo "apt-get $*" >>"$STUB_DIR/log"
EOF
: >"$work/log"
output=$(env -u VARNEL_APT_UPDATED PATH="$bin:$PATH" STUB_DIR="$work" STUB_UID=0 "$helper" hello)
check "as a script" "ensure_packages: missing hello
ensure_packages: installed hello" "$output"

# The real command line, simulated, against the machine's package lists.
if [ "$(dpkg-query -W -f='${db:Status-Status}' hello 2>/dev/null)" = installed ]; then
    echo "SKIPPED the simulated install: hello is installed here"
elif [ "$(id -u)" -ne 0 ] && ! command -v sudo >/dev/null 2>&1; then
    echo "SKIPPED the simulated install: neither root nor sudo"
else
    # When the lists already know hello, the update (tested above with the
    # stand-ins, the same prefix) is skipped: the test then needs no network.
    known=
    apt-cache policy hello 2>/dev/null | grep -q 'Candidate: [0-9]' && known=1
    output=$(VARNEL_APT_UPDATED=${VARNEL_APT_UPDATED:-$known} VARNEL_APT_SIMULATE=1 \
        bash -c ". '$helper'; ensure_packages hello" 2>&1)
    status=$?
    check "real simulated install: status" 0 "$status"
    # apt-get --simulate reports what it would do as "Inst <package> (...)".
    check "real simulated install: apt-get resolved hello" yes \
        "$(grep -q '^Inst hello ' <<<"$output" && echo yes || echo "no: $output")"
    check "real simulated install: nothing installed" "" \
        "$(dpkg-query -W -f='${db:Status-Status}' hello 2>/dev/null | grep -x installed)"
fi

echo "$passed passed, $failed failed"
((failed == 0))
