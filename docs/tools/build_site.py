#!/usr/bin/python3
"""Builds the documentation site (HTML) and the manual pages from docs/ with every Sphinx warning
an error, then checks what a reader would trip over:

- every internal link and image of the site leads to a file of the site, and every #anchor to
  an id on that page;
- each manual page renders with man (where man is installed) without a warning;
- the README is at most 150 lines, and its links lead to files of the source tree.

  docs/tools/build_site.py OUT        writes OUT/html and OUT/man (the docs target and CTest's
                                      docs_site run this)

Exit status 0 when all holds, 1 otherwise, 77 when Sphinx, MyST-Parser or furo is missing
(scripts/install-deps installs them).
"""
import html.parser
import os
import pathlib
import re
import shutil
import subprocess
import sys
import urllib.parse

DOCS = pathlib.Path(__file__).resolve().parent.parent
ROOT = DOCS.parent
PYTHON = "/usr/bin/python3"
README_LINES = 150
MAN_PAGES = ["kalventro.1", "kalventro-ensemble.1", "kalventro-report.1"]


class Links(html.parser.HTMLParser):
    """The links, images and ids of one HTML page."""

    def __init__(self):
        super().__init__()
        self.targets, self.ids = [], set()

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if "id" in a:
            self.ids.add(a["id"])
        if tag == "a" and "name" in a:
            self.ids.add(a["name"])
        for key in ("href", "src"):
            if key in a and a[key] is not None and tag in ("a", "img", "link", "script", "source"):
                self.targets.append(a[key])


def parse(page):
    p = Links()
    p.feed(page.read_text(errors="replace"))
    return p


def internal_link_problems(site):
    pages = {p: parse(p) for p in site.rglob("*.html")}
    problems = []
    for page, links in pages.items():
        for target in links.targets:
            url = urllib.parse.urlsplit(target)
            if url.scheme or url.netloc or target.startswith("mailto:"):
                continue  # outside the site: not checked offline
            path = urllib.parse.unquote(url.path)
            dest = page if not path else (page.parent / path).resolve()
            if path.endswith("/"):
                dest = dest / "index.html"
            where = page.relative_to(site)
            if not dest.exists():
                problems.append(f"{where}: link to {target}: no such file in the site")
                continue
            if url.fragment and dest.suffix == ".html":
                ids = pages[dest].ids if dest in pages else parse(dest).ids
                if urllib.parse.unquote(url.fragment) not in ids:
                    problems.append(f"{where}: link to {target}: no anchor #{url.fragment} on that page")
    return problems


def sphinx(builder, out, doctrees):
    cmd = [PYTHON, "-m", "sphinx", "-W", "--keep-going", "-q", "-b", builder, "-d", str(doctrees), str(DOCS),
           str(out)]
    proc = subprocess.run(cmd, capture_output=True, text=True)
    sys.stdout.write(proc.stdout)
    sys.stderr.write(proc.stderr)
    return proc.returncode


def man_problems(man):
    problems = []
    for name in MAN_PAGES:
        page = man / name
        if not page.exists() or page.stat().st_size == 0:
            problems.append(f"{name}: not built")
            continue
        if not shutil.which("man"):
            continue
        env = dict(os.environ, MANWIDTH="80", MAN_KEEP_FORMATTING="0", LC_ALL="C.UTF-8")
        proc = subprocess.run(["man", "--warnings", "-l", str(page)], capture_output=True, text=True, env=env)
        if proc.returncode != 0 or proc.stderr.strip():
            problems.append(f"{name}: man -l says: {proc.stderr.strip()[:500]} (status {proc.returncode})")
        elif "NAME" not in re.sub(".\b", "", proc.stdout):  # man's bold is overstrike
            problems.append(f"{name}: man -l shows no NAME section")
    return problems


def main(argv):
    if len(argv) != 1:
        print(__doc__, file=sys.stderr)
        return 2
    out = pathlib.Path(argv[0]).resolve()
    probe = subprocess.run([PYTHON, "-c", "import sphinx, myst_parser, furo"], capture_output=True, text=True)
    if probe.returncode != 0:
        print("build_site.py: skipped: Sphinx, MyST-Parser or furo is missing (python3-sphinx, "
              "python3-myst-parser and furo: scripts/install-deps installs them)")
        return 77
    # Every build starts afresh: Sphinx warns only about the pages it reads, and a page left
    # over from an earlier build could answer a link to a page that is gone.
    for folder in ("html", "man", "doctrees"):
        shutil.rmtree(out / folder, ignore_errors=True)
    problems = []
    readme = (ROOT / "README.md").read_text()
    lines = len(readme.splitlines())
    if lines > README_LINES:
        problems.append(f"README.md has {lines} lines: at most {README_LINES} (the rest belongs in docs/)")
    for target in re.findall(r"\]\(([^)#]+)(?:#[^)]*)?\)", readme):
        if "://" not in target and not (ROOT / target).exists():
            problems.append(f"README.md: link to {target}: no such file")
    for builder in ("html", "man"):
        if sphinx(builder, out / builder, out / "doctrees") != 0:
            problems.append(f"sphinx -b {builder}: warnings or errors (above)")
    if (out / "html" / "index.html").exists():
        problems += internal_link_problems(out / "html")
    if (out / "man").exists():
        problems += man_problems(out / "man")
    for p in problems:
        print(f"FAILED: {p}", file=sys.stderr)
    if not problems:
        print(f"site: {out / 'html' / 'index.html'}; manual pages: {out / 'man'}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
