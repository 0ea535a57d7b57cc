"""Sphinx configuration of the varnel documentation site.

Built by ./scripts/docs.sh (warnings as errors) against the installed wheel,
so that the reference, the tutorials' numbers and every figure come from the
real extension modules.
"""

from __future__ import annotations

import dataclasses
import importlib.metadata
import sys
from pathlib import Path
from typing import Any

here = Path(__file__).resolve().parent
sys.path.insert(0, str(here / "_ext"))

project = "varnel"
author = "the varnel developers"
copyright = "the varnel developers, MIT licence"
release = importlib.metadata.version("varnel")
version = release

extensions = [
    "myst_parser",
    "sphinx.ext.autodoc",
    "sphinx.ext.autosummary",
    "sphinx.ext.mathjax",
    "sphinx_copybutton",
    "sphinx_gallery.gen_gallery",
    "matplotlib.sphinxext.plot_directive",
    "varnel_reference",
]

source_suffix = {".rst": "restructuredtext", ".md": "markdown"}
root_doc = "index"
exclude_patterns = [
    "_build",
    "_ext",
    "tutorials",  # the tutorials' sources: sphinx-gallery makes their pages
    "generated/tutorials/*.ipynb",
    "generated/tutorials/*.py",
    "generated/tutorials/*.zip",
    "generated/tutorials/*.md5",
    "generated/tutorials/*.json",
]
templates_path: list[str] = []

# Markdown pages (MyST): $...$ and $$...$$ math, ::: fences, anchors for the
# headings so that pages can link to each other's sections.
myst_enable_extensions = ["dollarmath", "colon_fence", "deflist"]
myst_heading_anchors = 3

# Single backticks in the reStructuredText pages name Python objects.
default_role = "py:obj"

# The reference: autodoc reads the docstrings of the installed package.
autodoc_member_order = "bysource"
autodoc_class_signature = "mixed"
autoclass_content = "both"  # Stack.__init__ says what the constructor accepts
autodoc_typehints = "signature"
autodoc_inherit_docstrings = False  # an undocumented member shows no other object's text
# Annotations by the names the source gives them (the reference index says
# what each is), not expanded: evaluated, npt.ArrayLike is a union of seven
# private NumPy protocols and FloatArray ndarray[tuple[Any, ...], dtype[float64]].
autodoc_type_aliases = {
    name: name for name in ("npt.ArrayLike", "FloatArray", "ComplexArray", "BoolArray",
                            "PolarizationLike", "Index", "Layers", "Region")
}
autosummary_generate = False  # the pages are written out; autosummary only makes tables
python_use_unqualified_type_names = True


def hide_result_signatures(app: Any, what: str, name: str, obj: Any, options: Any,
                           signature: str | None, return_annotation: str | None
                           ) -> tuple[str | None, str | None] | None:
    """Mode, Field and the other results are made by the library, not by
    users (their docstrings say by what); their generated dataclass
    constructors, private fields included, are left out of the reference.
    The models of varnelkit.materials are built by users and keep theirs."""
    if what != "class" or not dataclasses.is_dataclass(obj) or name.startswith(
            "varnelkit.materials"):
        return None
    init = getattr(obj, "__init__", None)
    code = getattr(init, "__code__", None)
    if code is not None and code.co_filename == "<string>":
        return "", return_annotation
    return None


def _alias_names_in_unions() -> None:
    """An alias inside a union (FloatArray | ComplexArray, npt.ArrayLike | None)
    is shown by its name: Sphinx renders the placeholder it puts there for
    an alias by its repr, TypeAliasForwardRef('...')."""
    import sphinx.util.inspect as sphinx_inspect

    placeholder = getattr(sphinx_inspect, "TypeAliasForwardRef", None)
    if placeholder is not None:
        placeholder.__repr__ = lambda self: str(self.name)


_alias_names_in_unions()


def setup(app: Any) -> None:
    app.connect("autodoc-process-signature", hide_result_signatures)


# Tutorials: each a Python script in docs/tutorials, run at every build;
# its printed output and figures go into its page.
sphinx_gallery_conf = {
    "examples_dirs": "tutorials",
    "gallery_dirs": "generated/tutorials",
    "filename_pattern": r".*\.py$",  # run every tutorial, not only plot_*.py
    "within_subsection_order": "FileNameSortKey",
    "abort_on_example_error": True,
    "image_scrapers": ("matplotlib",),
    "reset_modules": ("matplotlib",),
    "doc_module": (),
    "backreferences_dir": None,
    "reference_url": {},
    "show_memory": False,
    "show_signature": False,
    "download_all_examples": False,
    "remove_config_comments": True,
    "min_reported_time": 0,
    "write_computation_times": True,
    "plot_gallery": "True",
    "matplotlib_animations": False,
    "capture_repr": (),  # what a cell prints is its output, not the repr of its last value
}

# Figures of the explanation pages: the code runs at build time.
plot_include_source = False
plot_html_show_source_link = False
plot_html_show_formats = False
plot_formats = [("png", 110)]
plot_rcparams = {"figure.autolayout": True}

html_theme = "furo"
html_title = f"varnel {release}"
html_static_path: list[str] = []
html_theme_options = {
    "source_repository": "",
    "navigation_with_keys": True,
}
html_show_sourcelink = False
copybutton_prompt_text = r">>> |\.\.\. |\$ "
copybutton_prompt_is_regexp = True
