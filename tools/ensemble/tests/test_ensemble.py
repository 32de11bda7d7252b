"""kalventro-ensemble end to end: the same clone files without MPI and on one and two ranks, a
resumed study, a clone rerun by hand, bad settings files.

Run by CTest (ensemble_e2e), which sets KALVENTRO_ENSEMBLE, KALVENTRO_BINARY, MPIEXEC and the
Open MPI variables that let mpirun run as root."""
import filecmp
import pathlib
import os
import shutil
import subprocess

import pytest

ENSEMBLE = os.environ.get("KALVENTRO_ENSEMBLE", "kalventro-ensemble")
KALVENTRO = os.environ.get("KALVENTRO_BINARY", "kalventro")
MPIEXEC = os.environ.get("MPIEXEC") or "mpirun"

# An Earth-crosser over 2000 yr (100000 steps, some 25 passages inside the Hill radius among the
# clones): starts spread over 0-360 and small Gaussian spreads, so every clone differs.
SMALL = """# test study
planet = 3
a = 1.3
e = 0.3
i = 5
node = 0
argper = 127.6
posini = 0
clones = 6
seed = 2024
output = "{out}"
total_time = 2000

[spread]
posini = true
a = 0.001
e = 0.01
i = 0.5
"""

CLONE_FILES = ["answers.txt", "consola.txt", "encuentros.txt", "evolorb.txt", "ovalis.in", "done.txt"]


def write_study(folder, out, text=SMALL):
    path = os.path.join(folder, "study.toml")
    with open(path, "w") as f:
        f.write(text.format(out=out))
    return path


def run(args, ranks=None, cwd=None):
    cmd = [ENSEMBLE] + args
    if ranks is not None:
        cmd = [MPIEXEC, "-np", str(ranks), "--oversubscribe"] + cmd
    return subprocess.run(cmd, cwd=cwd, capture_output=True, text=True, timeout=240)


def clone_folders(out):
    return sorted(d for d in os.listdir(out) if d.startswith("clone-"))


def assert_same_clones(a, b):
    assert clone_folders(a) == clone_folders(b)
    for d in clone_folders(a):
        assert sorted(os.listdir(os.path.join(a, d))) == sorted(CLONE_FILES)
        match, mismatch, errors = filecmp.cmpfiles(os.path.join(a, d), os.path.join(b, d), CLONE_FILES,
                                                   shallow=False)
        assert mismatch == [] and errors == [], (d, mismatch, errors)


@pytest.fixture(scope="module")
def reference(tmp_path_factory):
    """The study without MPI on two threads, uninterrupted, with its summary."""
    tmp = tmp_path_factory.mktemp("reference")
    res = run(["--jobs", "2", write_study(tmp, "out")])
    assert res.returncode == 0, res.stderr
    return tmp / "out", res.stdout


def test_reference_study_runs_every_clone(reference):
    out, stdout = reference
    assert clone_folders(out) == [f"clone-{k:05d}" for k in range(1, 7)]
    assert stdout.count("\nclone ") + stdout.startswith("clone ") == 6
    assert "6 of 6 done" in stdout
    summary = (out / "summary.txt").read_text()
    assert summary in stdout
    assert "survived                     6 of 6" in summary
    assert "super-sized Hill sphere" in summary and "Opik-Wetherill" in summary
    assert "restricted mean life to 2000 yr" in summary
    for picture in ("encounter-map", "orbit-evolution", "survival"):
        assert (out / "report" / f"{picture}.png").exists()
    # Clone 3 starts 120 deg along its orbit; the first answers are the planet and a drawn a.
    answers = (out / "clone-00003" / "answers.txt").read_text().split()
    assert answers[0] == "3" and answers[-1] == "120" and answers[1] != "1.3"


@pytest.mark.parametrize("ranks", [1, 2])
def test_mpi_ranks_give_the_same_clone_files(reference, tmp_path, ranks):
    res = run(["--no-report", write_study(tmp_path, "out")], ranks=ranks)
    assert res.returncode == 0, res.stderr
    assert f"on {ranks} MPI ranks" in res.stdout or (ranks == 1 and "threads" in res.stdout)
    if ranks == 2:
        assert "(rank 1)" in res.stdout  # the second rank did take clones
    assert_same_clones(reference[0], tmp_path / "out")


def test_resumed_study_gives_the_same_summary(reference, tmp_path):
    study = write_study(tmp_path, "out")
    res = run(["--max-clones", "3", study], ranks=2)
    assert res.returncode == 0, res.stderr
    assert "stopped with 3 of 6 clones left" in res.stdout
    out = tmp_path / "out"
    # A run killed in the middle of clone 5 leaves its folder without the completion mark, with
    # a register cut short: the resumed study must run it afresh, not append to it.
    shutil.copytree(reference[0] / "clone-00005", out / "clone-00005", dirs_exist_ok=True)
    (out / "clone-00005" / "done.txt").unlink()
    (out / "clone-00005" / "evolorb.txt").write_text("cut\n")
    res = run(["--jobs", "1", study])
    assert res.returncode == 0, res.stderr
    assert "3 done before, 3 to run now" in res.stdout
    assert_same_clones(reference[0], out)
    assert (out / "summary.txt").read_text() == (reference[0] / "summary.txt").read_text()
    # Started once more, nothing is run again and the summary is the same.
    res = run(["--no-report", study])
    assert "6 done before, 0 to run now" in res.stdout


def test_clone_rerun_by_hand_gives_the_same_files(tmp_path):
    """Over the planet's own total time: an asteroid on a sun-grazing orbit (q = 0.0039 AU, inside
    the Sun's collision distance 0.0053 AU) falls in at its first perihelion, so the whole run is
    short. Typed into the program in a fresh folder, its answers give the same files."""
    study = SMALL.replace("e = 0.3", "e = 0.997").replace("clones = 6", "clones = 2")
    study = study.replace("total_time = 2000\n", "").replace("e = 0.01\n", "")
    res = run(["--jobs", "2", write_study(tmp_path, "out", study)])
    assert res.returncode == 0, res.stderr
    assert "fell into the Sun            2 of 2" in res.stdout
    clone = tmp_path / "out" / "clone-00002"
    assert (clone / "done.txt").read_text().startswith("sun ")
    by_hand = tmp_path / "by-hand"
    by_hand.mkdir()
    with open(clone / "answers.txt") as answers, open(by_hand / "consola.txt", "w") as console:
        subprocess.run([KALVENTRO], stdin=answers, stdout=console, cwd=by_hand, check=True, timeout=60)
    for name in ["consola.txt", "encuentros.txt", "evolorb.txt", "ovalis.in"]:
        assert filecmp.cmp(clone / name, by_hand / name, shallow=False), name


@pytest.mark.parametrize("edit, key", [
    (("planet = 3", "planet = 9"), "planet"),
    (("e = 0.3", "e = 1.0"), "e"),
    (("total_time = 2000", "total_time = 2100"), "total_time"),
    (("e = 0.01", "e = -0.01"), "spread.e"),
    (("clones = 6", "clone = 6"), "clone"),
])
def test_bad_settings_name_their_key_and_run_nothing(tmp_path, edit, key):
    study = write_study(tmp_path, "out", SMALL.replace(*edit))
    for ranks in (None, 2):
        res = run([study], ranks=ranks)
        assert res.returncode != 0
        assert f"key '{key}'" in res.stderr, res.stderr
        assert res.stdout == ""
        assert not (tmp_path / "out").exists()


def test_other_settings_in_a_used_folder_are_refused(reference, tmp_path):
    study = write_study(tmp_path, str(reference[0]), SMALL.replace("seed = 2024", "seed = 7"))
    res = run(["--jobs", "1", study])
    assert res.returncode == 2
    assert "seed differs" in res.stderr
    res = run([str(tmp_path / "missing.toml")])
    assert res.returncode == 2 and "missing.toml" in res.stderr


def copy_study(reference, tmp_path, name="out"):
    """The reference study's clones in a new folder, so that only the summary is left to do."""
    study = write_study(tmp_path, name)
    out = tmp_path / name
    out.mkdir()
    for d in clone_folders(reference[0]):
        shutil.copytree(reference[0] / d, out / d)
    for f in ("study.toml", "study-settings.txt"):
        shutil.copy(reference[0] / f, out / f)
    return study, out


def test_summary_that_cannot_be_written_is_an_error(reference, tmp_path):
    """Before: a folder named summary.txt was silently not written, exit 0. Now a line naming
    the file and exit 1; the summary itself is still shown."""
    study, out = copy_study(reference, tmp_path)
    (out / "summary.txt").mkdir()
    res = run(["--jobs", "1", study])
    assert res.returncode == 1
    assert f"cannot write {out / 'summary.txt'}" in res.stderr and "survived " in res.stdout
    assert (out / "summary.txt").is_dir() and not (out / "summary.txt.tmp").exists()


def test_summary_on_a_full_disk(reference, tmp_path):
    """The study's folder on a file system that is full: before, an empty summary, a report.json
    cut at 8192 bytes and exit 0. Now a line naming the file that could not be written, exit 1,
    and no summary.txt or report.json but whole ones (none here). Needs root for the mount."""
    small = tmp_path / "small"
    small.mkdir()
    if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", str(small)],
                      capture_output=True).returncode != 0:
        pytest.skip("cannot mount a small tmpfs here (not root)")
    try:
        study, out = copy_study(reference, small)
        fd = os.open(small / "filler", os.O_WRONLY | os.O_CREAT)   # fill what is left
        try:
            while os.write(fd, b"x" * 4096):
                pass
        except OSError:
            pass
        finally:
            os.close(fd)
        res = run(["--jobs", "1", study])
        assert res.returncode == 1, res.stdout
        assert "No space left on device" in res.stderr and "kalventro-ensemble: summary:" in res.stderr
        assert not (out / "summary.txt").exists() and not (out / "report" / "report.json").exists()
    finally:
        subprocess.run(["umount", str(small)], check=True)


def test_summary_of_a_study_in_a_latin1_folder(reference, tmp_path):
    """A study folder whose name is Latin-1, not UTF-8: before, a lone surrogate in the report's
    JSON stopped the summary; now the summary is the reference study's."""
    folder = os.path.join(os.fsencode(tmp_path), b"\xf3rbitas")
    os.mkdir(folder)
    study, out = copy_study(reference, pathlib.Path(os.fsdecode(folder)))
    res = subprocess.run([ENSEMBLE, "--jobs", "1", study], capture_output=True, timeout=240)
    assert res.returncode == 0, res.stderr
    assert (out / "summary.txt").read_text() == (reference[0] / "summary.txt").read_text()
