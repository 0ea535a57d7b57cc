#!/usr/bin/env bash
# Sets up a virtual environment with varnel and matplotlib, then solves a
# silicon-nitride slab: prints its TE and TM modes and writes quickstart.png.
set -euo pipefail
cd "$(dirname "$0")/.."
python3 -m venv .venv
.venv/bin/python -m pip install --quiet --upgrade pip
.venv/bin/python -m pip install --quiet ".[plot]"
.venv/bin/python examples/quickstart.py quickstart.png
