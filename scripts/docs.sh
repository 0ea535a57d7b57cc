#!/usr/bin/env bash
# Builds the documentation site into build/docs/html, warnings as errors.
#
#   ./scripts/docs.sh                         from this tree
#   ./scripts/docs.sh --wheel WHEEL [PYTHON]  from a wheel already built
#
# Makes a new virtual environment (build/docs/venv, with PYTHON or python3),
# installs varnel there with its docs extra (pip install ".[docs]", which
# builds the wheel, or WHEEL[docs]: scripts/test.sh --full passes the wheel it
# tested), tests the site's own Sphinx extension and runs the Python examples
# of the README and the pages (tests/docs), and runs sphinx-build -W. Every tutorial runs during the build against the installed
# wheel, so its numbers and figures are the package's; the reference is read
# from the installed docstrings and type stubs. Open build/docs/html/index.html.
#
# To rebuild after editing a page, with the environment made by a first run:
#   build/docs/venv/bin/sphinx-build -W --keep-going -b html docs build/docs/html
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=$root/build/docs

wheel=
if [ "${1:-}" = --wheel ]; then
    wheel=${2:?usage: $0 [--wheel WHEEL] [PYTHON]}
    shift 2
fi
python=${1:-python3}

rm -rf "$out/venv"
"$python" -m venv "$out/venv"
"$out/venv/bin/python" -m pip install --quiet --upgrade pip
if [ -n "$wheel" ]; then
    "$out/venv/bin/python" -m pip install --quiet "$wheel[docs]" pytest
else
    "$out/venv/bin/python" -m pip install --quiet ".[docs]" pytest
fi

echo "== the site's Sphinx extension and the pages' examples (tests/docs)"
"$out/venv/bin/python" -m pytest -q -p no:cacheprovider "$root/tests/docs"

echo "== sphinx-build -W"
# The tutorials' pages are made anew, so that every tutorial runs against the
# wheel just installed (sphinx-gallery would otherwise skip unchanged ones).
rm -rf "$root/docs/generated" "$root/docs/sg_execution_times.rst" "$out/html" "$out/doctrees"
"$out/venv/bin/python" -m sphinx -W --keep-going -b html -d "$out/doctrees" docs "$out/html"
echo "documentation written to $out/html/index.html"
