#!/usr/bin/python3
"""Runs the commands of the README's quick start and of the tutorials as a reader types them, and
compares every output the pages quote with what the command prints; --update writes those
outputs afresh instead (the one way to regenerate them, for instance after the report's wording
changed).

  docs/tools/commands.py BUILD              check (what CTest's docs_commands runs)
  docs/tools/commands.py BUILD --update     rewrite docs/outputs/*.txt from the commands
  docs/tools/commands.py BUILD --page docs/getting-started/population.md   one page only
  docs/tools/commands.py BUILD --update --long   also the worked study (half an hour), whose
                                                 summary the test leaves as it was quoted

What runs: every ```sh block of the pages below, in order, each with bash -e -o pipefail, from
the top folder of a fresh copy of the source tree (a temporary folder with the build, the report
tool and the example files; nothing is written into the source tree), one copy for all the
pages, as one reader would work through them. A block whose text an earlier page already ran
(the README's quick start and the tutorials share commands) is not run again: its files are
there, and its output is the one it printed. A ```{code-block} sh block is shown to the reader
and not run. A block followed by a literalinclude of ../outputs/NAME.txt quotes its output: what
the block prints must be that file, byte for byte.

The two commands that build (they start with scripts/install-deps && cmake) are not rebuilt
here, since CTest runs this after the build: the part after the build runs (the dialogue is
started and ends at its first question, given no answer) and the test command itself (ctest) is
not run, as it is what runs this.

Exit status 0 when every block ran as written and printed what the pages quote; 1 otherwise; 77
when nothing could run (no build of the simulator).
"""
import argparse
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import time

DOCS = pathlib.Path(__file__).resolve().parent.parent
ROOT = DOCS.parent
OUTPUTS = DOCS / "outputs"
# The pages whose commands run, in this order. The cluster tutorial's batch script is run by
# the Slurm test (tools/ensemble/tests/test_slurm.py), which reads it from its page.
PAGES = [ROOT / "README.md", DOCS / "getting-started" / "first-run.md",
         DOCS / "getting-started" / "clone-study.md", DOCS / "getting-started" / "population.md",
         DOCS / "getting-started" / "planets.md"]
# Pages whose commands take too long for a test: run with --long only.
LONG_PAGES = [DOCS / "methods" / "worked-study.md"]
BUILD_PREFIX = re.compile(r"^scripts/install-deps && cmake -S \. -B build -DCMAKE_BUILD_TYPE=Release && "
                          r"cmake --build build -j2(?P<target> --target kalventro)? && (?P<rest>.*)$")
FENCE = re.compile(r"^(`{3,})(.*)$")
ENSEMBLE = "build/tools/ensemble/kalventro-ensemble"
BLOCK_TIMEOUT = 900


class Block:
    def __init__(self, page, line, kind, text):
        self.page, self.line, self.kind, self.text = page, line, kind, text
        self.quotes = None  # the output file this block's output is quoted from

    def where(self):
        return f"{self.page.relative_to(ROOT)}:{self.line}"


def blocks_of(page):
    """The page's ```sh blocks, each with the output file quoted right after it (if any)."""
    lines = page.read_text().split("\n")
    out, k = [], 0
    while k < len(lines):
        m = FENCE.match(lines[k])
        if not m:
            k += 1
            continue
        fence, info = m.group(1), m.group(2).strip()
        end = next(j for j in range(k + 1, len(lines)) if lines[j].startswith(fence) and not lines[j].strip("`"))
        body = lines[k + 1:end]
        if info == "sh":
            out.append(Block(page, k + 1, "sh", "\n".join(body) + "\n"))
        elif info.startswith("{literalinclude}"):
            target = info[len("{literalinclude}"):].strip()
            path = (page.parent / target).resolve()
            if path.parent == OUTPUTS:
                if not out or out[-1].quotes is not None or out[-1].kind != "sh":
                    raise SystemExit(f"{page.relative_to(ROOT)}:{k + 1}: {target} quotes no command (put it right "
                                     "after the ```sh block whose output it is)")
                out[-1].quotes = path
        k = end + 1
    return out


def sandbox(build, where):
    """A top folder as a reader has it after the second command: the build, the report tool, the
    scripts and fresh copies of the example files (studies write beside their settings)."""
    (where / "tools" / "ensemble" / "examples").mkdir(parents=True)
    os.symlink(build, where / "build")
    os.symlink(ROOT / "tools" / "report", where / "tools" / "report")
    os.symlink(ROOT / "scripts", where / "scripts")
    examples = ROOT / "tools" / "ensemble" / "examples"
    for f in examples.iterdir():
        if f.is_file():
            shutil.copy2(f, where / "tools" / "ensemble" / "examples" / f.name)
    for f in (ROOT / "tools" / "ensemble").glob("*.toml"):
        shutil.copy2(f, where / "tools" / "ensemble" / f.name)


def environment():
    env = dict(os.environ)
    # mpirun refuses root unless told otherwise (containers, CI); two ranks on a smaller machine.
    env.update({"OMPI_ALLOW_RUN_AS_ROOT": "1", "OMPI_ALLOW_RUN_AS_ROOT_CONFIRM": "1",
                "OMPI_MCA_rmaps_base_oversubscribe": "1"})
    return env


def run_block(block, top, env):
    """(status, stdout, stderr) of the block run from the top folder; a build command only past
    its build."""
    text = block.text
    first = text.strip().split("\n")
    build = BUILD_PREFIX.match(first[0]) if len(first) == 1 else None
    if build:
        rest = build.group("rest")
        if rest.startswith("ctest "):
            return None, "", "the test command: it is what runs this check"
        # The dialogue, given no answer: its first question, then the read error at the end of
        # the input (status 2).
        proc = subprocess.run(["bash", "-c", rest], cwd=top, env=env, stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, timeout=60)
        if proc.returncode != 2 or "numero del planeta?" not in proc.stdout:
            return 1, proc.stdout, f"the program did not start its dialogue (status {proc.returncode})\n{proc.stderr}"
        return 0, "", ""
    proc = subprocess.run(["bash", "-e", "-o", "pipefail", "-c", text], cwd=top, env=env,
                          stdin=subprocess.DEVNULL, capture_output=True, timeout=BLOCK_TIMEOUT)
    return proc.returncode, proc.stdout.decode("utf-8", "replace"), proc.stderr.decode("utf-8", "replace")


def first_difference(want, got):
    a, b = want.split("\n"), got.split("\n")
    for k, (x, y) in enumerate(zip(a, b)):
        if x != y:
            return f"line {k + 1}:\n  quoted:  {x}\n  printed: {y}"
    return f"the quoted output has {len(a)} lines, the command printed {len(b)}"


def run_page(page, build, top, done, update, env):
    """Runs the page's blocks in the top folder `top`; `done` maps the text of every block run so
    far to its output."""
    failures, notes = [], []
    has_ensemble = (build / "tools" / "ensemble" / "kalventro-ensemble").exists()
    for block in blocks_of(page):
        if ENSEMBLE in block.text and not has_ensemble:
            # What follows on the page builds on the study: skipped with it.
            notes.append(f"{block.where()}: skipped, with the rest of the page: this build has no "
                         "kalventro-ensemble (built without Open MPI or another of its libraries)")
            break
        if block.text in done:
            out = done[block.text]
            print(f"  {block.where()}: run before", flush=True)
        else:
            started = time.monotonic()
            status, out, err = run_block(block, top, env)
            took = time.monotonic() - started
            if status is None:
                notes.append(f"{block.where()}: not run: {err}")
                continue
            print(f"  {block.where()}: {took:.1f} s", flush=True)
            if status != 0:
                failures.append(f"{block.where()}: exit status {status}\n{block.text}{err[-3000:]}")
                break  # what follows builds on this block
            done[block.text] = out
        if block.quotes is None:
            continue
        if update:
            if not block.quotes.exists() or block.quotes.read_text() != out:
                block.quotes.write_text(out)
                notes.append(f"{block.where()}: wrote {block.quotes.relative_to(ROOT)}")
        elif not block.quotes.exists():
            failures.append(f"{block.where()}: {block.quotes.relative_to(ROOT)} is missing "
                            "(docs/tools/commands.py BUILD --update writes it)")
        elif block.quotes.read_text() != out:
            failures.append(f"{block.where()}: the output differs from {block.quotes.relative_to(ROOT)} "
                            f"(docs/tools/commands.py BUILD --update rewrites it), "
                            f"{first_difference(block.quotes.read_text(), out)}")
    return failures, notes


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("build", type=pathlib.Path, help="the build folder (with kalventro)")
    parser.add_argument("--update", action="store_true", help="rewrite the quoted outputs")
    parser.add_argument("--page", action="append", type=pathlib.Path, help="only this page (repeatable)")
    parser.add_argument("--long", action="store_true", help="also the pages whose commands take long")
    args = parser.parse_args(argv)
    build = args.build.resolve()
    if not (build / "kalventro").exists():
        print(f"commands.py: skipped: no simulator in {build} (build it first)")
        return 77
    pages = [p.resolve() for p in args.page] if args.page else PAGES + (LONG_PAGES if args.long else [])
    env = environment()
    failures = []
    # The example catalogue files must be what their script makes of the real orbits.
    check = subprocess.run([sys.executable, str(ROOT / "tools" / "ensemble" / "examples" / "make-examples"),
                            "--check"], capture_output=True, text=True)
    if check.returncode != 0:
        failures.append(check.stderr.strip())
    done = {}
    with tempfile.TemporaryDirectory(prefix="kalventro-docs-") as tmp:
        top = pathlib.Path(tmp)
        sandbox(build, top)
        for page in pages:
            print(f"{page.relative_to(ROOT)}", flush=True)
            page_failures, notes = run_page(page, build, top, done, args.update, env)
            for n in notes:
                print(f"  {n}")
            failures += page_failures
    # Every quoted output belongs to a command.
    quoted = {b.quotes for p in PAGES + LONG_PAGES for b in blocks_of(p) if b.quotes}
    for f in sorted(OUTPUTS.glob("*.txt")):
        if f not in quoted and not args.page:
            failures.append(f"{f.relative_to(ROOT)} is quoted after no command of the pages run")
    for f in failures:
        print(f"FAILED: {f}", file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
