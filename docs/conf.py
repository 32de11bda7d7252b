# The documentation site and the manual pages, built offline with Debian's Sphinx, MyST-Parser
# and furo (scripts/install-deps): `cmake --build build --target docs`, or by hand
#   /usr/bin/python3 -m sphinx -W --keep-going -b html docs build/docs/html
#   /usr/bin/python3 -m sphinx -W --keep-going -b man docs build/docs/man
import pathlib
import re
import sys

DOCS = pathlib.Path(__file__).resolve().parent
ROOT = DOCS.parent
# The Python API page documents the report package from the source tree.
sys.path.insert(0, str(ROOT / "tools" / "report"))

project = "kalventro"
author = "The kalventro developers"
copyright = "2026, the kalventro developers"
# One version for the project, the one CITATION.cff gives.
release = re.search(r"^version:\s*\"?([^\"\s]+)", (ROOT / "CITATION.cff").read_text(), re.M).group(1)
version = release

extensions = ["myst_parser", "sphinx.ext.autodoc"]
source_suffix = {".md": "markdown"}
root_doc = "index"
# incoming/: notes of work in progress, to be folded into the pages; tools/: the docs' own
# scripts and test; outputs/: the quoted outputs, included by the pages that quote them.
exclude_patterns = ["incoming", "tools", "outputs", "_build", "Thumbs.db", ".DS_Store"]

myst_enable_extensions = ["colon_fence", "deflist", "dollarmath"]
# Every heading down to ### gets an anchor, so pages link to a section with [text](page.md#slug).
myst_heading_anchors = 3

nitpicky = False
autodoc_member_order = "bysource"
autodoc_typehints = "signature"
autodoc_default_options = {"members": True}
# Literal blocks (the docstrings, blocks without a language) are shown as they are.
highlight_language = "none"

html_theme = "furo"
html_title = f"kalventro {release}"
html_static_path = []
html_extra_path = ["report-schema.json"]
html_show_sourcelink = False
html_copy_source = False
html_last_updated_fmt = None

# The manual pages: one per command, from the same pages as the site's command-line reference.
man_pages = [
    ("reference/kalventro", "kalventro", "close encounters of an asteroid with a planet of the Solar System",
     [author], 1),
    ("reference/kalventro-ensemble", "kalventro-ensemble",
     "many clones of one asteroid, or a population of catalogued orbits, over cores, MPI ranks or Slurm",
     [author], 1),
    ("reference/kalventro-report", "kalventro-report",
     "estimates and pictures from the folders of kalventro runs and studies", [author], 1),
]
man_show_urls = False


def plain_docstring(app, what, name, obj, options, lines):
    """The report package's docstrings are plain text (columns aligned with blanks, |x| for a
    magnitude, * for a product), not reStructuredText: shown as written, in a literal block."""
    if any(line.strip() for line in lines):
        lines[:] = ["::", ""] + [("   " + line) if line.strip() else "" for line in lines] + [""]


def setup(app):
    app.connect("autodoc-process-docstring", plain_docstring)
