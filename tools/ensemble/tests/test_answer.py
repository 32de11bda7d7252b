"""The study's answer in one voice, end to end: the ensemble's summary.txt is, byte for byte, what
kalventro-report --summary prints for the study folder by hand (a typed study, a catalogued
object, a population); its tables load and hold the JSON document's rows; a batch says how far
it has come while it runs; every program answers --version with the project's one version.

Run by CTest (ensemble_answer) with KALVENTRO_ENSEMBLE, KALVENTRO_BINARY, KALVENTRO_REPORT and
the Open MPI variables set."""
import csv
import json
import os
import pathlib
import pty
import re
import shutil
import subprocess

import numpy as np
import pytest

ENSEMBLE = os.environ.get("KALVENTRO_ENSEMBLE", "kalventro-ensemble")
KALVENTRO = os.environ.get("KALVENTRO_BINARY", "kalventro")
HERE = pathlib.Path(__file__).parent
ROOT = HERE.parents[2]
REPORT = os.environ.get("KALVENTRO_REPORT", str(ROOT / "tools" / "report" / "kalventro-report"))
MPIEXEC = os.environ.get("MPIEXEC") or "mpirun"
EXAMPLES = HERE.parent / "examples"

# Three small studies against the Earth over 5000 yr: typed elements, one catalogued object
# cloned, a population of catalogued orbits (the 22 of the example file, one clone each; 'Oumuamua left out).
STUDIES = {
    "typed": """planet = 3
a = 1.3
e = 0.3
i = 5
node = 0
argper = 127.6
posini = 0
clones = 4
seed = 5
output = "typed"
total_time = 5000
[spread]
posini = true
a = 0.002
""",
    "object": """planet = 3
orbits = "neas.mpc"
object = "Apophis"
clones = 3
seed = 29
output = "object"
total_time = 5000
[spread]
posini = true
""",
    "population": """planet = 3
orbits = "neas-sbdb.json"
output = "population"
total_time = 5000
""",
}


def ensemble(args, cwd, ranks=None, timeout=600):
    cmd = [ENSEMBLE, *map(str, args)]
    if ranks is not None:
        cmd = [MPIEXEC, "-np", str(ranks), "--oversubscribe", *cmd]
    return subprocess.run(cmd, cwd=cwd, capture_output=True, text=True, timeout=timeout)


@pytest.fixture(scope="module")
def studies(tmp_path_factory):
    work = tmp_path_factory.mktemp("answer")
    for name in ("neas.mpc", "neas-sbdb.json"):
        shutil.copy(EXAMPLES / name, work / name)
    for name, text in STUDIES.items():
        (work / f"{name}.toml").write_text(text)
        res = ensemble(["--jobs", "2", f"{name}.toml"], work)
        assert res.returncode == 0, res.stderr
    return work


@pytest.mark.parametrize("name", list(STUDIES))
def test_the_summary_is_the_reports_summary_by_hand(studies, name, tmp_path):
    """summary.txt is what kalventro-report --summary prints for the study folder, run by hand
    from elsewhere (the folder named by its absolute path, its pictures where the ensemble put
    them): one text, one program; it opens with the answer and names the model."""
    out = studies / name
    summary = (out / "summary.txt").read_bytes()
    res = subprocess.run([REPORT, "--summary", str(out)], cwd=tmp_path, capture_output=True, timeout=600)
    assert res.returncode == 0, res.stderr
    assert res.stdout == summary
    text = summary.decode()
    assert text.startswith("answer (which estimate to cite and why: the methods page, \"Which estimate to cite\"):\n")
    assert ("  model: Sun + Tierra + massless asteroid; no other planet: lives and rates are against this planet "
            "alone; step 0.02 yr\n") in text
    settings = {"typed": "study: 4 clones of a 1.3 AU, e 0.3, i 5, node 0, argper 127.6, start 0 deg",
                "object": "orbit: (99942) Apophis from neas.mpc (mpc), at the program's epoch\nstudy: 3 clones of a",
                "population": "study: 22 orbits of neas-sbdb.json (sbdb-json), one clone each (a population; 1 left "
                              "out, listed in left-out.txt)"}[name]
    assert settings in text and "planet 3 (Tierra), total time 5000 yr per clone\n" in text


def read_csv(path):
    with open(path, newline="", encoding="utf-8") as f:
        return list(csv.DictReader(f))


def number(x):
    return None if x == "" else float(x)


@pytest.mark.parametrize("name", ["typed", "population"])
def test_the_tables_load_and_hold_the_documents_rows(studies, name):
    """clones.csv, objects.csv and passages.csv load with numpy's and the csv module's readers
    (pandas.read_csv reads the same files) and their rows are the JSON document's."""
    report = studies / name / "report"
    doc = json.loads((report / "report.json").read_text())
    study = doc["study"]
    rows = read_csv(report / "clones.csv")
    assert [r["folder"] for r in rows] == [f["folder"] for f in doc["folders"]] == [c["folder"] for c in study["clones"]]
    for row, folder, clone in zip(rows, doc["folders"], study["clones"]):
        header = folder["runs"][-1]["header"]
        assert (number(row["a_AU"]), number(row["e"]), number(row["moid_AU"])) == (header["a"], header["e"],
                                                                                  header["moid"])
        assert number(row["q_AU"]) == pytest.approx(header["a"] * (1 - header["e"]), rel=1e-15)
        assert row["outcome"] == clone["outcome"] and number(row["end_yr"]) == clone["life"]
        assert int(row["passages"]) == clone["passages"] == folder["this_run"]["supersizing"]["passages"]
        assert number(row["expected_supersizing"]) == clone["expected_supersizing"]
        assert number(row["rate_supersizing_per_yr"]) == folder["this_run"]["supersizing"]["rate"]
        assert number(row["rate_opik_start_per_yr"]) == folder["this_run"]["opik"]["rate"]
        assert row["designation"] == folder.get("designation", "")
    table = np.genfromtxt(report / "clones.csv", delimiter=",", names=True, dtype=None, encoding="utf-8")
    assert list(table["end_yr"]) == [c["life"] for c in study["clones"]]
    if name == "population":
        objects = read_csv(report / "objects.csv")
        assert [(o["designation"], o["outcome"], number(o["end_yr"]), number(o["rate_supersizing_per_yr"]),
                 number(o["rate_opik_start_per_yr"])) for o in objects] == [
            (b["designation"], b["outcome"], b["end"], b["supersizing"], b["opik_start"])
            for b in study["population"]["by_object"]]
    else:
        assert not (report / "objects.csv").exists()
    # Every passage of the registers: as many per folder as the document counts, the closest
    # one the document's closest.
    passages = read_csv(report / "passages.csv")
    for folder in doc["folders"]:
        mine = [p for p in passages if p["folder"] == folder["folder"]]
        run = folder["runs"][-1]
        assert len(mine) == run["passages"]
        if mine:
            closest = min(mine, key=lambda p: float(p["q_over_R"]))
            assert (float(closest["t_yr"]), float(closest["q_over_R"])) == (run["closest"]["t"],
                                                                          run["closest"]["q_over_R"])
            assert all(0 < float(p["q_over_RH"]) <= 1.0001 for p in mine)
    assert sum(len([p for p in passages if p["folder"] == f["folder"]]) for f in doc["folders"]) == len(passages)


def test_the_json_document_opens_with_the_answer_and_says_where_it_comes_from(studies):
    doc = json.loads((studies / "typed" / "report" / "report.json").read_text())
    assert list(doc)[:3] == ["answer", "schema_version", "provenance"]
    answer, prov = doc["answer"], doc["provenance"]
    assert answer["collision"]["estimate"] == "super-sized Hill sphere"
    assert answer["collision"]["rate"] == doc["study"]["supersizing"]["rate"]
    assert answer["total_time"] == 5000 and answer["model"]["step"] == 0.02
    assert answer["direct"]["collisions"] == doc["study"]["direct"]["collisions"]
    assert prov["version"] == cmake_version() and prov["command"][:2] == ["kalventro-report", "--summary"]
    assert prov["settings"][0]["record"] == dict(
        line.split(" = ", 1) for line in (studies / "typed" / "study-settings.txt").read_text().splitlines())
    assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\+00:00", prov["date"])


HEARTBEAT = """planet = 3
a = 1.3
e = 0.3
i = 5
node = 0
argper = 127.6
posini = 0
clones = 4
seed = 1
output = "beat"
total_time = 50000
progress_seconds = 0.2
[spread]
posini = true
"""


@pytest.mark.parametrize("ranks", [None, 2])
def test_a_running_batch_says_how_far_it_has_come(tmp_path, ranks):
    """Before: the console was silent for a whole batch. With a short interval set, every batch
    says, before any clone ends, how many clones it runs and how far they are, and the time
    left from the simulation's pace; on the console and in progress.txt."""
    (tmp_path / "s.toml").write_text(HEARTBEAT)
    args = ["--no-report", "--batch", "2", "s.toml"] + (["--jobs", "2"] if ranks is None else [])
    res = ensemble(args, tmp_path, ranks)
    assert res.returncode == 0, res.stderr
    progress = (tmp_path / "beat" / "progress.txt").read_text().splitlines()
    first_clone = next(k for k, line in enumerate(progress) if line.startswith("clone "))
    beats = [line for line in progress[:first_clone] if line.startswith("  running: ")]
    assert beats, progress[:5]
    where = "thread" if ranks is None else "rank"
    assert re.match(rf"  running: {where} \d: 2 clones at \d+ yr", beats[0]), beats[0]
    assert re.search(r"clone-yr simulated in \d+:\d\d:\d\d \([^)]*clone-yr/s\), about (\d+:\d\d:\d\d|\?) left$",
                     beats[-1]), beats[-1]
    assert any(f"{where} 1: 2 clones" in line for line in beats)
    assert all(line in res.stdout for line in beats)


def cmake_version():
    return re.search(r"^project\(kalventro VERSION (\S+)", (ROOT / "CMakeLists.txt").read_text(), re.M).group(1)


def test_every_program_answers_version_with_the_same_number(tmp_path):
    version = cmake_version()
    for program, name in ((KALVENTRO, "kalventro"), (ENSEMBLE, "kalventro-ensemble"), (REPORT, "kalventro-report")):
        res = subprocess.run([program, "--version"], cwd=tmp_path, capture_output=True, text=True, timeout=60)
        assert res.returncode == 0 and res.stderr == "", res.stderr
        assert re.fullmatch(rf"{name} {re.escape(version)}( \(git \S+\))?\n", res.stdout), res.stdout
    assert os.listdir(tmp_path) == []


def test_kalventro_help_and_its_closing_line(tmp_path):
    """Before: --help was refused, in Spanish. Now it prints the usage, writes nothing; and a run
    ends, on a terminal, with a line naming its three files and the next command, on standard
    error: its console output is the same as ever."""
    res = subprocess.run([KALVENTRO, "--help"], cwd=tmp_path, capture_output=True, text=True, timeout=60)
    assert res.returncode == 0 and res.stdout.startswith("usage: kalventro [--step-divisor N] [--passages]\n")
    assert "evolorb.txt" in res.stdout and "kalventro-report ." in res.stdout and os.listdir(tmp_path) == []
    # An asteroid that falls into the Sun at its first perihelion: a run of a moment.
    answers = "3\n1\n0.999\n5\n80\n60\nn\n0\n"
    piped = subprocess.run([KALVENTRO], cwd=tmp_path, input=answers.encode(), capture_output=True, timeout=60)
    assert piped.returncode == 0 and piped.stderr == b""
    (tmp_path / "encuentros.txt").unlink()
    controller, terminal = pty.openpty()
    try:
        on_terminal = subprocess.run([KALVENTRO], cwd=tmp_path, input=answers.encode(), stdout=subprocess.PIPE,
                                     stderr=terminal, timeout=60)
        os.close(terminal)
        said = b""
        while True:
            try:
                chunk = os.read(controller, 4096)
            except OSError:
                break
            if not chunk:
                break
            said += chunk
    finally:
        os.close(controller)
    assert on_terminal.returncode == 0
    assert on_terminal.stdout == piped.stdout
    assert said.decode().replace("\r\n", "\n") == (
        "kalventro: the run's files are evolorb.txt, encuentros.txt and ovalis.in in this folder; "
        "next: kalventro-report .\n")
