#!/usr/bin/env bash
# Installs the Debian packages a script needs when they are missing.
#
# Sourced by the scripts that need packages (then call ensure_packages), or run
# on its own:
#   scripts/lib/ensure_packages.sh PACKAGE...
#
# ensure_packages PACKAGE...
#   installs with apt-get those of the named packages that dpkg does not list
#   as installed, and says what it installed or that nothing was missing. It
#   runs apt-get update first, once per run of the test command (the variable
#   VARNEL_APT_UPDATED, exported, tells the scripts started later), and only
#   when something is missing: a fresh machine's package lists may be empty or
#   stale. Needs root, or sudo for a user.
#
# VARNEL_APT_SIMULATE=1 makes the install a simulation (apt-get install
# --simulate): the same command line, resolved against the package lists, with
# nothing changed on the machine. tests/scripts/test_ensure_packages.sh uses it.

ensure_packages() {
    local missing=() package
    for package in "$@"; do
        # "installed" only: a package that was removed but left its
        # configuration behind ("config-files") is missing too.
        if [ "$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null)" != installed ]; then
            missing+=("$package")
        fi
    done
    if ((${#missing[@]} == 0)); then
        echo "ensure_packages: nothing missing ($*)"
        return 0
    fi

    # The environment assignment goes through env(1): written before apt-get
    # with an empty sudo prefix it would be taken for the command itself.
    local as_root=()
    if [ "$(id -u)" -ne 0 ]; then
        if ! command -v sudo >/dev/null 2>&1; then
            echo "ensure_packages: ${missing[*]} missing; installing needs root or sudo" >&2
            return 1
        fi
        as_root=(sudo)
    fi
    local apt=("${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get)
    local install=(install -y -qq --no-install-recommends)
    local done_word=installed
    if [ -n "${VARNEL_APT_SIMULATE:-}" ]; then
        install+=(--simulate)
        done_word="simulated the install of"
    fi

    echo "ensure_packages: missing ${missing[*]}"
    if [ -z "${VARNEL_APT_UPDATED:-}" ]; then
        "${apt[@]}" update -qq || return 1
        export VARNEL_APT_UPDATED=1
    fi
    "${apt[@]}" "${install[@]}" "${missing[@]}" || return 1
    echo "ensure_packages: $done_word ${missing[*]}"
}

# Run as a script rather than sourced.
if [ "${BASH_SOURCE[0]}" = "$0" ]; then
    set -euo pipefail
    ensure_packages "$@"
fi
