#!/usr/bin/env bash
# Compares varnel with the tools a user would pick instead (PyMoosh, EMpy and a
# hand-written NumPy scan): speed and agreement of the guided modes of a few
# stacks, printed as a table by benchmarks/compare.py.
#
# Run from anywhere:  ./benchmarks/compare.sh
# It creates a throwaway virtual environment under build/compare-venv (kept
# between runs, so a second run only reinstalls varnel), installs varnel from
# this source tree with NumPy, SciPy, PyMoosh and EMpy, and runs the comparison.
# Extra arguments are passed on to compare.py (e.g. --modes, --skip pymoosh).
set -euo pipefail
cd "$(dirname "$0")/.."
venv=build/compare-venv
if [[ ! -x "$venv/bin/python" ]]; then
    python3 -m venv "$venv"
    "$venv/bin/python" -m pip install --quiet --upgrade pip
fi
"$venv/bin/python" -m pip install --quiet numpy scipy pymoosh ElectromagneticPython
"$venv/bin/python" -m pip install --quiet .
"$venv/bin/python" benchmarks/compare.py "$@"
