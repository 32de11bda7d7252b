"""A study writes nothing through a symbolic link planted in its folder: each link of the table
below, put where a study file or folder belongs, ends the command with a message that names it
and says why, and the file or folder it points to is left exactly as it was.

Run by CTest (ensemble_links) with the environment of ensemble_e2e."""
import os
import shutil
import signal
import subprocess
import time

import pytest

ENSEMBLE = os.environ.get("KALVENTRO_ENSEMBLE", "kalventro-ensemble")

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


# (the link's place in the study folder, whether it points to a folder, the command's options,
# what the command did before links were refused)
PLANTED = [
    ("study.lock", False, [], "the file truncated, the lock's note written into it"),
    ("progress.txt", False, [], "the progress lines appended to the file"),
    ("summary.txt.tmp", False, [], "the file overwritten with the summary, summary.txt made a link to it"),
    ("summary.txt", False, [], "the link silently replaced by the summary, exit 0"),
    ("report", True, [], "the report's document, tables and pictures written into the folder"),
    ("half-step", True, ["--check-step"], "the half-step study run in the folder"),
    ("check-step.txt.tmp", False, ["--check-step"], "the file overwritten with the comparison"),
]


@pytest.mark.parametrize("place,folder,options,before", PLANTED, ids=[p[0] for p in PLANTED])
def test_a_planted_link_is_refused_and_its_target_left_alone(half_done, tmp_path, place, folder, options, before):
    study = tmp_path / "study"
    shutil.copytree(half_done, study, symlinks=True)
    outside = Outside(tmp_path, folder)
    if os.path.lexists(study / "out" / place):
        os.unlink(study / "out" / place)  # the study's own file, replaced by the link
    os.symlink(outside.path, study / "out" / place)
    res = run(study, *options)
    assert res.returncode != 0, (before, res.stdout, res.stderr)
    assert f"out/{place} is a symbolic link" in res.stderr, res.stderr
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
    assert f"out/{place} is a symbolic link" in err or f"out/{place}: it is a symbolic link" in err, err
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
