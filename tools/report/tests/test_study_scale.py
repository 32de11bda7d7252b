"""A study read over worker processes: the same document whatever their number and however the
folders were read, the study's answer first in the text, and the pieces made to scale (the
bootstrap drawn in batches, Wilson's exact ends)."""
import json
import pathlib
import shutil

import numpy as np
import pytest

from kalventro_report import api, cli
from kalventro_report import estimates as est
from kalventro_report.stats import wilson95

FIX = pathlib.Path(__file__).parent / "fixtures"


@pytest.fixture
def study(tmp_path):
    """Twelve clones of a study folder: copies of the fixtures' collision and quiet runs (a
    latest end that is not the runs' total time: the rates in time are binned again)."""
    (tmp_path / "study-settings.txt").write_text("clones = 12\n")
    for k in range(1, 13):
        shutil.copytree(FIX / ("collision" if k % 3 else "quiet"), tmp_path / f"clone-{k:05d}")
    return tmp_path


def test_the_document_does_not_depend_on_the_workers(study):
    one = api.load_study([study], jobs=1).to_dict()
    assert api.load_study([study], jobs=3).to_dict() == one
    folders = sorted(study.glob("clone-*"))
    assert api.StudyReport(1, [], api.study_estimates([api.load_run(f) for f in folders])).to_dict()["study"] \
        == one["study"]
    bins = one["study"]["rates_in_time"]
    assert bins["edges"][-1] == one["study"]["tau"] == 9001.75
    assert sum(b is not None for b in bins["passage_rate_95"]) >= 1


def test_the_study_answer_comes_first(study, capsys):
    def text(*args):
        assert cli.main(["--no-pictures", *map(str, args), str(study)]) == 0
        return capsys.readouterr().out

    plain = text()
    assert plain.startswith("answer (") and "\nclones: 12 of Tierra, 12 with an end time\n" in plain
    assert "\n== " not in plain and "--per-clone (12 folders, 4 with notes)" in plain
    per_clone = text("--per-clone")
    assert per_clone.startswith(plain.split("each folder's")[0])
    assert per_clone.count("\n== ") == 12 and "--per-clone (" not in per_clone
    table = text("--clone-table").splitlines()
    assert len(table) == len(plain.splitlines()) + 1 + 12 and table[-12].startswith("clone-00001")
    assert "median not reached" not in plain and "to not reached" not in plain


def test_a_single_run_keeps_its_text(capsys):
    assert cli.main(["--no-pictures", str(FIX / "collision")]) == 0
    out = capsys.readouterr().out
    # The answer, then the run's own text as it always was.
    assert out.startswith("answer (") and "\n== " in out and "clones: " not in out and "--per-clone" not in out


def test_median_not_reached_is_said(tmp_path, capsys):
    for k in (1, 2):
        shutil.copytree(FIX / "quiet", tmp_path / f"q{k}")
    assert cli.main(["--no-pictures", str(tmp_path / "q1"), str(tmp_path / "q2")]) == 0
    out = capsys.readouterr().out
    assert "median not reached (more than half survive)" in out and "median - yr" not in out
    assert "median life: not resolved: longer than T = 1000 yr (2 of 2 clones survive it)" in out


def test_clone_bootstrap_in_batches_draws_as_one_call():
    """3000 clones: the draws come in three batches, from one stream."""
    rng = np.random.default_rng(4)
    expected, spans = rng.uniform(0, 1e-3, 3000), rng.uniform(1e4, 1e6, 3000)
    pick = np.random.default_rng(est.SEED).integers(0, 3000, size=(est.RESAMPLES, 3000))
    whole = expected[pick].sum(axis=1) / spans[pick].sum(axis=1)
    assert np.array_equal(est.clone_bootstrap(expected, spans), whole)


@pytest.mark.parametrize("n", [1, 32, 1000])
def test_wilson_ends_are_exact(n):
    assert wilson95(0, n)[0] == 0.0 and wilson95(n, n)[1] == 1.0


def test_json_wilson_zero_is_zero(study, capsys):
    assert cli.main(["--no-pictures", "--json", str(study)]) == 0
    outcomes = {o["kind"]: o for o in json.loads(capsys.readouterr().out)["study"]["outcomes"]}
    assert outcomes["sun"]["wilson95"][0] == 0.0


@pytest.mark.parametrize("names", [["collision"], ["quiet", "several"], ["collision", "quiet", "several"]])
def test_json_written_a_folder_at_a_time_is_json_dumps(tmp_path, names):
    report = api.load_study([FIX / n for n in names], jobs=1)
    report.pictures, report.picture_folder = ["a.png"], "pics"
    assert "".join(cli.json_pieces(report)) == json.dumps(report.to_dict(), indent=1, allow_nan=False)
    empty = api.StudyReport(1, [], None)
    assert "".join(cli.json_pieces(empty)) == json.dumps(empty.to_dict(), indent=1)


def test_workers_end_with_the_report(tmp_path):
    """A worker stuck on a folder (its register a pipe no one writes) outlives no report: the
    report killed outright (as a SIGKILL leaves no handler to run), its workers end too."""
    import os
    import signal
    import subprocess
    import time

    shutil.copytree(FIX / "collision", tmp_path / "a")
    (tmp_path / "b").mkdir()
    os.mkfifo(tmp_path / "b" / "encuentros.txt")
    shutil.copytree(FIX / "quiet", tmp_path / "c")
    command = pathlib.Path(__file__).parent.parent / "kalventro-report"
    proc = subprocess.Popen([str(command), "--no-pictures", "--jobs", "2", *(str(tmp_path / n) for n in "abc")],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def children():
        try:
            return [int(x) for x in pathlib.Path(f"/proc/{proc.pid}/task/{proc.pid}/children").read_text().split()]
        except OSError:
            return []

    deadline = time.monotonic() + 30
    while len(children()) < 2 and time.monotonic() < deadline:
        time.sleep(0.05)
    workers = children()
    assert len(workers) == 2
    time.sleep(0.5)       # the workers have asked to end with their parent by now
    proc.send_signal(signal.SIGKILL)
    proc.wait()
    deadline = time.monotonic() + 10
    while any(pathlib.Path(f"/proc/{w}").exists() and "zombie" not in pathlib.Path(f"/proc/{w}/status").read_text()
              for w in workers) and time.monotonic() < deadline:
        time.sleep(0.05)
    assert not any(pathlib.Path(f"/proc/{w}").exists()
                   and "zombie" not in pathlib.Path(f"/proc/{w}/status").read_text() for w in workers)
