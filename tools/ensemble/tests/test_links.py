"""A study writes nothing through a symbolic link planted in its folder: each link of the table
below, put where a study file or folder belongs, ends the command with a message that names it
and says why, and the file or folder it points to is left exactly as it was.

Run by CTest (ensemble_links) with the environment of ensemble_e2e."""
import os
import pathlib
import shutil
import signal
import subprocess
import time

import pytest

ENSEMBLE = os.environ.get("KALVENTRO_ENSEMBLE", "kalventro-ensemble")
EXAMPLES = pathlib.Path(__file__).resolve().parent.parent / "examples"

STUDY = """planet = 3
a = 1.3
e = 0.3
i = 5
node = 0
argper = 127.6
posini = 0
clones = 2
seed = 7
output = "out"
total_time = {years}

[spread]
posini = true
"""

OUTSIDE = b"a file outside the study, which no study may write\n"


def write_study(folder, years):
    (folder / "study.toml").write_text(STUDY.format(years=years))


def run(folder, *args):
    return subprocess.run([ENSEMBLE, "study.toml", "--jobs", "1", *args], cwd=folder, capture_output=True, text=True,
                          timeout=240)


@pytest.fixture(scope="module")
def half_done(tmp_path_factory):
    """A study of two short clones with the first one done: run again, it runs the second, then
    writes its summary and its report (and with --check-step the same clones at half the step)."""
    folder = tmp_path_factory.mktemp("half-done")
    write_study(folder, 2000)
    res = run(folder, "--no-report", "--max-clones", "1")
    assert res.returncode == 0, res.stderr
    return folder


@pytest.fixture(scope="module")
def population_done(tmp_path_factory):
    """A population study of the example CSV catalogue, every clone done: run again, it writes its
    list of the orbits left out ('Oumuamua) once more."""
    folder = tmp_path_factory.mktemp("population")
    shutil.copy(EXAMPLES / "neas.csv", folder / "neas.csv")
    (folder / "study.toml").write_text('planet = 3\norbits = "neas.csv"\noutput = "out"\ntotal_time = 1000\n')
    res = run(folder, "--no-report")
    assert res.returncode == 0, res.stderr
    assert (folder / "out" / "left-out.txt").exists()
    return folder


def says_link(err, place):
    """Whether the message names the link and says it is one (the ensemble's words, or the
    report's for a file of its own)."""
    return f"out/{place} is a symbolic link" in err or f"out/{place}: it is a symbolic link" in err


class Outside:
    """What a link points to: a file with known bytes, or an empty folder."""

    def __init__(self, root, folder):
        self.path = root / ("elsewhere" if folder else "elsewhere.txt")
        if folder:
            self.path.mkdir()
        else:
            self.path.write_bytes(OUTSIDE)

    def unchanged(self):
        if self.path.is_dir():
            return sorted(os.listdir(self.path)) == []
        return self.path.read_bytes() == OUTSIDE


# (the study it is planted in, the link's place in its folder, whether it points to a folder, the
# command's options, what the command did before links were refused)
PLANTED = [
    ("half_done", "study.lock", False, [], "the file truncated, the lock's note written into it"),
    ("half_done", "progress.txt", False, [], "the progress lines appended to the file"),
    ("half_done", "summary.txt.tmp", False, [], "the file overwritten with the summary, summary.txt made a link to it"),
    ("half_done", "summary.txt", False, [], "the link silently replaced by the summary, exit 0"),
    ("half_done", "report", True, [], "the report's document, tables and pictures written into the folder"),
    ("half_done", "report/report.json", False, [], "the link silently replaced by the document, exit 0"),
    ("half_done", "report/clones.csv", False, [], "the link silently replaced by the table, exit 0"),
    ("half_done", "half-step", True, ["--check-step"], "the half-step study run in the folder"),
    ("half_done", "check-step.txt.tmp", False, ["--check-step"], "the file overwritten with the comparison"),
    ("population_done", "left-out.txt.tmp", False, ["--no-report"],
     "the file overwritten with the list, left-out.txt made a link to it"),
]


@pytest.mark.parametrize("base,place,folder,options,before", PLANTED, ids=[p[1] for p in PLANTED])
def test_a_planted_link_is_refused_and_its_target_left_alone(request, tmp_path, base, place, folder, options, before):
    study = tmp_path / "study"
    shutil.copytree(request.getfixturevalue(base), study, symlinks=True)
    outside = Outside(tmp_path, folder)
    if os.path.lexists(study / "out" / place):
        os.unlink(study / "out" / place)  # the study's own file, replaced by the link
    (study / "out" / place).parent.mkdir(exist_ok=True)
    os.symlink(outside.path, study / "out" / place)
    res = run(study, *options)
    assert res.returncode != 0, (before, res.stdout, res.stderr)
    assert says_link(res.stderr, place), res.stderr
    assert outside.unchanged(), before
    assert os.path.islink(study / "out" / place), "the link is left for the user to look at"


def start_and_wait_for_clone_1(folder):
    """Starts a study of long clones one at a time, and waits until the first is under way."""
    proc = subprocess.Popen([ENSEMBLE, "study.toml", "--jobs", "1", "--batch", "1", "--no-report"], cwd=folder,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    evolution = folder / "out" / "clone-00001" / "evolorb.txt"
    deadline = time.monotonic() + 60
    while not (evolution.exists() and evolution.read_bytes().count(b"\n") >= 3):
        assert proc.poll() is None, proc.stderr.read()
        assert time.monotonic() < deadline
        time.sleep(0.02)
    return proc


# Planted while the study runs, after the command has looked its folder over: (the link's place,
# whether it points to a folder, what the command did before)
PLANTED_DURING_THE_RUN = [
    ("clone-00001/checkpoint.txt.tmp", False, "the checkpoint written into the file at the stop"),
    ("clone-00002", True, "the second clone's files written into the folder"),
]


@pytest.mark.parametrize("place,folder,before", PLANTED_DURING_THE_RUN, ids=[p[0] for p in PLANTED_DURING_THE_RUN])
def test_a_link_planted_during_the_run_is_refused(tmp_path, place, folder, before):
    # Clones of 200 000 yr, some 4 s each: the link is in place long before the first ends.
    write_study(tmp_path, 200000)
    proc = start_and_wait_for_clone_1(tmp_path)
    outside = Outside(tmp_path, folder)
    os.symlink(outside.path, tmp_path / "out" / place)
    if place.endswith("checkpoint.txt.tmp"):
        proc.send_signal(signal.SIGTERM)  # the running clone is saved in its checkpoint
    _, err = proc.communicate(timeout=120)
    assert proc.returncode not in (0, 128 + signal.SIGTERM), (before, err)
    assert says_link(err, place), err
    assert outside.unchanged(), before


def test_a_clone_folder_swapped_for_a_link_during_the_run_gets_no_checkpoint(tmp_path):
    """The running clone's folder moved away and a link to it left in its place: the clone's
    checkpoint at the stop is refused, not written where the link leads."""
    write_study(tmp_path, 200000)
    proc = start_and_wait_for_clone_1(tmp_path)
    moved = tmp_path / "elsewhere"
    os.rename(tmp_path / "out" / "clone-00001", moved)
    os.symlink(moved, tmp_path / "out" / "clone-00001")
    proc.send_signal(signal.SIGTERM)
    _, err = proc.communicate(timeout=120)
    assert proc.returncode == 1, err
    assert "out/clone-00001 is a symbolic link where the study keeps its clone folder" in err, err
    assert not (moved / "checkpoint.txt").exists() and not (moved / "checkpoint.txt.tmp").exists()
