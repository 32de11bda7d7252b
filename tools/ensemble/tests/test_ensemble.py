"""kalventro-ensemble end to end: the same clone files without MPI and on one and two ranks, a
resumed study, a clone rerun by hand, bad settings files.

Run by CTest (ensemble_e2e), which sets KALVENTRO_ENSEMBLE, KALVENTRO_BINARY, MPIEXEC and the
Open MPI variables that let mpirun run as root."""
import filecmp
import json
import pathlib
import os
import resource
import shutil
import signal
import stat
import subprocess
import time

import pytest

from clone_folders import assert_same_clones as shared_assert_same_clones, clone_folders
from passage_rows import assert_passages_match_register

ENSEMBLE = os.environ.get("KALVENTRO_ENSEMBLE", "kalventro-ensemble")
KALVENTRO = os.environ.get("KALVENTRO_BINARY", "kalventro")
# A library that makes flock() fail as on a file system without locks (preloaded).
NO_LOCKS = os.environ.get("KALVENTRO_NO_LOCKS")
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

CLONE_FILES = ["answers.txt", "consola.txt", "encuentros.txt", "evolorb.txt", "ovalis.in", "passages.csv",
               "done.txt"]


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


def assert_same_clones(a, b):
    shared_assert_same_clones(a, b, CLONE_FILES)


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


def test_every_clones_passages_table_matches_its_register(reference):
    out, _ = reference
    assert sum(assert_passages_match_register(out / d) for d in clone_folders(out)) >= 10


# An asteroid aimed at the Earth's centre at 12 km/s, met 0.3 yr after the start.
COLLIDER = """planet = 3
a = 0.9181785356470258
e = 0.2106285767590699
i = 20.135082631116852
node = 64.87027767165543
argper = 238.27732370209986
posini = 336.7233441185176
clones = 1
output = "{out}"
"""


def test_a_clones_passages_table_is_the_programs_with_passages_by_hand(tmp_path):
    res = run(["--no-report", write_study(tmp_path, "out", COLLIDER)])
    assert res.returncode == 0, res.stderr
    clone = tmp_path / "out" / "clone-00001"
    assert (clone / "done.txt").read_text().startswith("collided 0.3")
    assert assert_passages_match_register(clone) == 1
    by_hand = tmp_path / "by-hand"
    by_hand.mkdir()
    with open(clone / "answers.txt") as answers, open(by_hand / "consola.txt", "w") as console:
        subprocess.run([KALVENTRO, "--passages"], stdin=answers, stdout=console, cwd=by_hand, check=True, timeout=60)
    for name in ["consola.txt", "encuentros.txt", "evolorb.txt", "ovalis.in", "passages.csv"]:
        assert filecmp.cmp(clone / name, by_hand / name, shallow=False), name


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
        subprocess.run([KALVENTRO, "--passages"], stdin=answers, stdout=console, cwd=by_hand, check=True,
                       timeout=60)
    for name in ["consola.txt", "encuentros.txt", "evolorb.txt", "ovalis.in", "passages.csv"]:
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


# ---------------------------------------------------------------------------------------------
# Faults: two commands on one folder, closed or full standard output, full disks, files that
# are not what they seem, settings files made to break the reader.

def clone_lines(progress_text):
    return [l for l in progress_text.splitlines() if l.startswith("clone ")]


@pytest.mark.parametrize("ranks", [None, 2])
def test_two_commands_on_one_folder_one_runs_the_other_is_refused(reference, tmp_path, ranks):
    """A second batch job, or a summary started while the study runs: one command runs the
    study, exactly as alone; the other is refused at once, says who holds the folder and writes
    nothing."""
    study = write_study(tmp_path, "out")
    first = [ENSEMBLE, "--jobs", "2", study] if ranks is None else \
        [MPIEXEC, "-np", str(ranks), "--oversubscribe", ENSEMBLE, study]
    second = [ENSEMBLE, "--jobs", "2", study]
    procs = [subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
             for cmd in (first, second)]
    results = [p.communicate(timeout=240) + (p.returncode, p.pid) for p in procs]
    codes = sorted(r[2] for r in results)
    assert codes[0] == 0 and codes[1] != 0, results
    ran = next(r for r in results if r[2] == 0)
    refused = next(r for r in results if r[2] != 0)
    assert refused[0] == ""
    assert "is in use by another kalventro-ensemble (pid " in refused[1], refused[1]
    assert "on host " in refused[1]
    out = tmp_path / "out"
    assert_same_clones(reference[0], out)
    assert (out / "summary.txt").read_text() == (reference[0] / "summary.txt").read_text()
    assert len(clone_lines((out / "progress.txt").read_text())) == 6
    assert "6 of 6 done" in ran[0]


def test_closed_standard_output_takes_no_file(reference, tmp_path):
    """Started with its standard output closed, the command's console lines go nowhere: not
    into the first file it opens."""
    study = write_study(tmp_path, "out")
    res = subprocess.run(["sh", "-c", 'exec "$0" "$@" >&-', ENSEMBLE, "--jobs", "2", "--no-report", study],
                         capture_output=False, stderr=subprocess.PIPE, text=True, timeout=240)
    assert res.returncode == 0, res.stderr
    assert res.stderr == ""
    out = tmp_path / "out"
    assert_same_clones(reference[0], out)
    progress = (out / "progress.txt").read_text()
    assert len(clone_lines(progress)) == 6 and "kalventro-ensemble:" not in progress
    listed = subprocess.run(["sh", "-c", 'exec "$0" "$@" >&-', ENSEMBLE, "--list", study],
                            stderr=subprocess.PIPE, text=True, timeout=60)
    assert listed.returncode == 0 and listed.stderr == ""


def test_list_into_a_full_output_is_an_error(tmp_path):
    study = write_study(tmp_path, "out")
    with open("/dev/full", "w") as full:
        res = subprocess.run([ENSEMBLE, "--list", study], stdout=full, stderr=subprocess.PIPE, text=True,
                             timeout=60)
    assert res.returncode == 1
    assert "could not be written to the standard output" in res.stderr


def test_progress_file_that_cannot_be_written_stops_the_study(tmp_path):
    study = write_study(tmp_path, "out")
    # A study's own folder (a folder without its record is refused before anything is written).
    res = run(["--jobs", "1", "--no-report", "--max-clones", "1", study])
    assert res.returncode == 0, res.stderr
    (tmp_path / "out" / "progress.txt").unlink()
    # The full device itself in the file's place (a link to it would be refused as a link).
    try:
        os.mknod(tmp_path / "out" / "progress.txt", stat.S_IFCHR | 0o666, os.stat("/dev/full").st_rdev)
    except OSError as err:
        pytest.skip(f"no device node can be made here ({err.strerror})")
    res = run(["--jobs", "1", "--no-report", study])
    assert res.returncode == 1
    assert "progress.txt: No space left on device" in res.stderr, res.stderr


def fill_up(folder):
    """Fills the file system that holds folder with a filler file, whose path is returned."""
    filler = folder / "filler"
    fd = os.open(filler, os.O_WRONLY | os.O_CREAT)
    try:
        while os.write(fd, b"\0" * 4096) > 0:
            pass
    except OSError:
        pass
    finally:
        os.close(fd)
    return filler


@pytest.fixture
def small_disk(tmp_path):
    """An empty file system of 1 MiB (a tmpfs: root only); fill_up fills it."""
    if os.geteuid() != 0:
        pytest.skip("mounting a small file system needs root")
    disk = tmp_path / "disk"
    disk.mkdir()
    if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", str(disk)]).returncode != 0:
        pytest.skip("no tmpfs could be mounted here")
    try:
        yield disk
    finally:
        subprocess.run(["umount", "-l", str(disk)])


def test_first_start_on_a_full_disk_fails_and_leaves_the_folder_usable(reference, tmp_path, small_disk):
    """A first start on a full disk used to leave an empty settings record, after which the
    folder was refused for ever with a message about other settings."""
    disk = small_disk
    filler = fill_up(disk)
    study = write_study(tmp_path, str(disk / "out"))
    res = run(["--jobs", "2", "--no-report", study])
    assert res.returncode == 1
    assert "No space left on device" in res.stderr and "study" in res.stderr, res.stderr
    assert not (disk / "out" / "study-settings.txt").exists()
    assert [p for p in os.listdir(disk / "out") if p.endswith(".tmp")] == []
    filler.unlink()
    res = run(["--jobs", "2", "--no-report", study])
    assert res.returncode == 0, res.stderr
    assert_same_clones(reference[0], disk / "out")


# Clones of 200 000 yr (some 100 KB of files each): the disk fills up during the first clone or
# the second, whichever file of the study's is written when it does.
LONG = SMALL.replace("total_time = 2000", "total_time = 200000").replace("clones = 6", "clones = 2")


def test_a_disk_that_fills_up_mid_run_names_the_file(tmp_path, small_disk):
    """The disk full with a few pages left: whichever file could not be written, the message
    names it (a clone's console used to be "la consola", naming no file) and says why."""
    study = write_study(tmp_path, str(small_disk / "out"), LONG)
    failed = []
    for pages in range(11):
        shutil.rmtree(small_disk / "out", ignore_errors=True)
        filler = fill_up(small_disk)
        with open(filler, "r+b") as f:
            f.truncate(os.path.getsize(filler) - pages * 4096)
        res = run(["--jobs", "1", "--no-report", study])
        filler.unlink()
        last = res.stderr.strip().splitlines()[-1] if res.stderr.strip() else ""
        assert res.returncode == 1, (pages, res.stderr)
        assert "la consola" not in res.stderr, (pages, res.stderr)
        assert str(small_disk / "out") + "/" in last and last.endswith(": No space left on device"), (pages, last)
        failed.append(last.split(str(small_disk / "out") + "/")[1].split(":")[0])
    # Among them the clone's console, its register and its evolution file, not only the study's
    # own files written whole.
    assert {"clone-00001/consola.txt", "clone-00001/evolorb.txt", "clone-00001/encuentros.txt"} <= set(failed), failed


def test_empty_settings_record_is_recognised(reference, tmp_path):
    """An empty record left by a failed start: written afresh while no clone is done; with done
    clones the folder is refused with a message that says what is wrong and what to do."""
    study = write_study(tmp_path, "out")
    out = tmp_path / "out"
    out.mkdir()
    (out / "study-settings.txt").write_text("")
    shutil.copytree(reference[0] / "clone-00002", out / "clone-00002")
    res = run(["--jobs", "2", "--no-report", study])
    assert res.returncode == 2
    assert "study-settings.txt is empty, and 1 clone is done" in res.stderr, res.stderr
    assert (out / "study-settings.txt").read_text() == ""
    shutil.rmtree(out / "clone-00002")
    res = run(["--jobs", "2", "--no-report", study])
    assert res.returncode == 0, res.stderr
    assert "study-settings.txt is empty (a start that failed?) and no clone is done: written afresh" \
        in res.stderr
    assert_same_clones(reference[0], out)
    assert (out / "study-settings.txt").read_text() == (reference[0] / "study-settings.txt").read_text()


@pytest.mark.parametrize("edit, key", [
    (("e = 0.01", "e = 1e6"), "spread.e"),
    (("i = 0.5", "i = 1e308"), "spread.i"),
    (("a = 0.001", "a = 1e308"), "spread.a"),
    (("a = 0.001", "node = 1e308"), "spread.node"),
])
def test_spreads_that_make_no_orbit_are_refused_also_by_list(tmp_path, edit, key):
    study = write_study(tmp_path, "out", SMALL.replace(*edit))
    for args in (["--list"], ["--jobs", "1"]):
        res = run(args + [study])
        assert res.returncode == 2, (args, res.returncode, res.stderr)
        assert f"key '{key}'" in res.stderr and "at most" in res.stderr, res.stderr
        assert res.stdout == ""
    assert not (tmp_path / "out").exists()


def test_settings_files_that_are_not_settings_files(tmp_path):
    # A dotted key of 30000 parts (61 KB) ran the TOML parser out of a 4 MiB stack.
    deep = SMALL.format(out="out") + "x" + ".x" * 29999 + " = 1\n"
    path = tmp_path / "deep.toml"
    path.write_text(deep)

    def small_stack():
        resource.setrlimit(resource.RLIMIT_STACK, (4 << 20, resource.getrlimit(resource.RLIMIT_STACK)[1]))

    res = subprocess.run([ENSEMBLE, "--list", str(path)], capture_output=True, text=True, timeout=60,
                         preexec_fn=small_stack)
    assert res.returncode == 2, res.returncode
    assert "nested 30001 levels deep" in res.stderr and "not the settings file of a study" in res.stderr
    # A device that never ends is not read for ever; a folder is not a file.
    res = subprocess.run([ENSEMBLE, "--list", "/dev/zero"], capture_output=True, text=True, timeout=60)
    assert res.returncode == 2 and "larger than 64 KiB" in res.stderr, res.stderr
    res = subprocess.run([ENSEMBLE, "--list", str(tmp_path)], capture_output=True, text=True, timeout=60)
    assert res.returncode == 2 and "is a folder" in res.stderr, res.stderr


def test_file_system_without_locks_runs_the_study_with_a_warning(reference, tmp_path):
    if not NO_LOCKS:
        pytest.skip("KALVENTRO_NO_LOCKS is not set")
    study = write_study(tmp_path, "out")
    env = dict(os.environ, LD_PRELOAD=NO_LOCKS,
               ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0")
    res = subprocess.run([ENSEMBLE, "--jobs", "2", "--no-report", study], capture_output=True, text=True,
                         timeout=240, env=env)
    assert res.returncode == 0, res.stderr
    assert res.stderr.startswith("kalventro-ensemble: warning: ") and "cannot be locked (No locks available)" \
        in res.stderr, res.stderr
    assert_same_clones(reference[0], tmp_path / "out")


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


def test_summary_on_a_full_disk(reference, small_disk):
    """The study's folder on a file system that is full: before, an empty summary, a report.json
    cut at 8192 bytes and exit 0. Now a line naming the file that could not be written, exit 1,
    and no summary.txt or report.json but whole ones (none here)."""
    study, out = copy_study(reference, small_disk)
    fill_up(small_disk)
    res = run(["--jobs", "1", study])
    assert res.returncode == 1, res.stdout
    assert "No space left on device" in res.stderr and "kalventro-ensemble: summary:" in res.stderr
    assert not (out / "summary.txt").exists() and not (out / "report" / "report.json").exists()


def test_summary_of_a_study_in_a_latin1_folder(reference, tmp_path):
    """A study folder whose name is Latin-1, not UTF-8: before, a lone surrogate in the report's
    JSON stopped the summary; now the summary is the reference study's."""
    folder = os.path.join(os.fsencode(tmp_path), b"\xf3rbitas")
    os.mkdir(folder)
    study, out = copy_study(reference, pathlib.Path(os.fsdecode(folder)))
    res = subprocess.run([ENSEMBLE, "--jobs", "1", study], capture_output=True, timeout=240)
    assert res.returncode == 0, res.stderr
    assert (out / "summary.txt").read_text() == (reference[0] / "summary.txt").read_text()


# ---------------------------------------------------------------------------------------------
# A hostile user and a cluster operator: clones of another study taken in, a folder that is not
# the study's, settings from a pipe, a small address space, a signal during the summary, a
# report document that is not what it says, a record with Windows line ends, an empty option.

OTHER = SMALL.replace("a = 1.3", "a = 2.5").replace("clones = 6", "clones = 4")


def tree(folder):
    """Every file under folder and its bytes (folders as None), but the lock a refused command
    takes in a study's own folder."""
    found = {}
    for root, dirs, files in os.walk(folder):
        for d in dirs:
            found[os.path.relpath(os.path.join(root, d), folder)] = None
        for f in files:
            if f != "study.lock":
                found[os.path.relpath(os.path.join(root, f), folder)] = pathlib.Path(root, f).read_bytes()
    return found


def first_lines_only(out):
    """Done marks as written before they held the settings."""
    for d in clone_folders(out):
        mark = out / d / "done.txt"
        mark.write_text(mark.read_text().splitlines()[0] + "\n")


@pytest.mark.parametrize("case, says", [
    # The record removed: the clones name their own settings, or their answers do.
    ("no record", "clone-00001 was run with other settings (a differs: a = 1.3 there, a = 2.5 here)"),
    ("no record, older marks", "clone-00001 was run with other settings: its answers.txt gives a "),
    # The record rewritten to the new settings by hand.
    ("record rewritten", "clone-00001 was run with other settings (a differs: a = 1.3 there, a = 2.5 here)"),
    ("record rewritten, older marks", "clone-00001 was run with other settings: its answers.txt gives a "),
    ("total time rewritten, older marks", "clone-00001 was run with another total time: its done.txt ends at 2000"),
])
def test_done_clones_of_other_settings_are_not_taken_in(reference, tmp_path, case, says):
    """Before: with study-settings.txt removed, a start with other settings wrote a new record,
    took the done clones in and printed their summary under the new title, exit 0."""
    _, out = copy_study(reference, tmp_path)
    other, edits = OTHER, [("a = 1.3", "a = 2.5"), ("clones = 6", "clones = 4")]
    if case.startswith("total time"):
        other, edits = SMALL.replace("total_time = 2000", "total_time = 1500"), [("total_time = 2000", "total_time = 1500")]
    if "older marks" in case:
        first_lines_only(out)
    record = out / "study-settings.txt"
    if case.startswith("no record"):
        record.unlink()
    else:
        text = record.read_text()
        for edit in edits:
            text = text.replace(*edit)
        record.write_text(text)
    before = tree(out)
    res = run(["--jobs", "2", write_study(tmp_path, "out", other)])
    assert res.returncode == 2, (res.returncode, res.stdout)
    assert says in res.stderr, res.stderr
    assert res.stdout == "" and tree(out) == before


def test_older_done_marks_still_count_when_they_match(reference, tmp_path):
    study, out = copy_study(reference, tmp_path)
    first_lines_only(out)
    res = run(["--jobs", "2", study])
    assert res.returncode == 0, res.stderr
    assert "6 done before, 0 to run now" in res.stdout
    assert (out / "summary.txt").read_text() == (reference[0] / "summary.txt").read_text()
    # The marks written from now on hold the settings the clone was run with.
    mark = (reference[0] / "clone-00001" / "done.txt").read_text()
    assert mark.split("\n", 1)[1] == (reference[0] / "study-settings.txt").read_text()


@pytest.mark.parametrize("case, says", [
    ("others' folder", "holds summary.txt and is not a study's folder"),
    ("others' clone", "clone-00002 holds notes.txt, which this study does not write there"),
    ("file", "is not a folder"),
    ("study's clone", "clone-00003 holds notes.txt, which this study does not write there"),
    ("linked checkpoint", "clone-00003 holds checkpoint.txt as a link: this study writes its files there itself "
                          "and follows no link"),
    ("folder for a file", "clone-00003 holds checkpoint.txt, which is not a file (a folder)"),
])
def test_a_folder_that_is_not_the_studys_is_left_untouched(reference, tmp_path, case, says):
    """Before: a study took an existing folder with other files as its output and deleted or
    overwrote them (summary.txt, clone-00002/notes.txt), exit 0."""
    study = write_study(tmp_path, "out")
    out = tmp_path / "out"
    if case == "file":
        out.write_text("a file\n")
    elif case == "study's clone":
        study, out = copy_study(reference, tmp_path)
        shutil.rmtree(out / "clone-00003")
        (out / "clone-00003").mkdir()
        (out / "clone-00003" / "notes.txt").write_text("mine\n")
    elif case == "linked checkpoint":
        study, out = copy_study(reference, tmp_path)
        (tmp_path / "elsewhere.txt").write_text("mine\n")
        (out / "clone-00003" / "checkpoint.txt").symlink_to(tmp_path / "elsewhere.txt")
    elif case == "folder for a file":
        study, out = copy_study(reference, tmp_path)
        (out / "clone-00003" / "checkpoint.txt").mkdir()
    else:
        out.mkdir()
        (out / "summary.txt").write_text("mine\n")
        if case == "others' clone":
            (out / "clone-00002").mkdir()
            (out / "clone-00002" / "notes.txt").write_text("mine\n")
    before = tree(tmp_path)
    res = run(["--jobs", "2", study])
    assert res.returncode == 2, res.stdout
    assert says in res.stderr, res.stderr
    assert tree(tmp_path) == before
    if case in ("others' folder", "others' clone", "file"):
        assert not (out / "study.lock").exists()


@pytest.mark.parametrize("how", ["process substitution", "standard input"])
def test_settings_from_a_pipe_put_the_study_in_the_working_directory(reference, tmp_path, how):
    """Before: /dev/stdin put the study in /dev/out, <(...) in /dev/fd/out (not writable)."""
    settings = tmp_path / "settings.toml"
    settings.write_text(SMALL.format(out="out"))
    work = tmp_path / "work"
    work.mkdir()
    given = '<(cat "$1")' if how == "process substitution" else '/dev/stdin < "$1"'
    res = subprocess.run(["bash", "-c", f'exec "$0" --jobs 2 --no-report {given}', ENSEMBLE, str(settings)],
                         cwd=work, capture_output=True, text=True, timeout=240)
    assert res.returncode == 0, res.stderr
    assert not os.path.exists("/dev/out")
    assert_same_clones(reference[0], work / "out")


def test_without_jobs_the_threads_are_the_cores_the_process_may_run_on(tmp_path):
    """A batch system's allocation (Slurm's --cpus-per-task) and taskset give the process an
    affinity mask; before, --jobs defaulted to every core of the node all the same."""
    study = write_study(tmp_path, "out", SMALL)
    one_core = {min(os.sched_getaffinity(0))}
    res = subprocess.run([ENSEMBLE, "--no-report", study], capture_output=True, text=True, timeout=240,
                         preexec_fn=lambda: os.sched_setaffinity(0, one_core))
    assert res.returncode == 0, res.stderr[-2000:]
    assert "to run now on 1 threads" in res.stdout


@pytest.mark.skipif(os.environ.get("KALVENTRO_SANITIZED") == "1",
                    reason="AddressSanitizer's shadow memory does not fit in a limited address space")
def test_a_small_address_space_runs_on_the_threads_it_gives(tmp_path):
    """Before: ulimit -v with --jobs 32 aborted ("terminate called without an active
    exception", status 134) when a thread could not be started."""
    study = write_study(tmp_path, "out", SMALL.replace("clones = 6", "clones = 64")
                        .replace("total_time = 2000", "total_time = 500"))

    def small_address_space():
        resource.setrlimit(resource.RLIMIT_STACK, (8 << 20, 8 << 20))
        resource.setrlimit(resource.RLIMIT_AS, (400 << 20, 400 << 20))  # 64 stacks of 8 MiB do not fit

    res = subprocess.run([ENSEMBLE, "--jobs", "64", "--no-report", study], capture_output=True, text=True,
                         timeout=240, preexec_fn=small_address_space)
    assert res.returncode == 0, res.stderr[-2000:]
    started = int(res.stderr.split("kalventro-ensemble: only ")[1].split(" of 64 worker threads could be started")[0])
    assert 1 <= started < 64
    assert f"to run now on {started} threads" in res.stdout
    assert "64 of 64 done" in res.stdout


def test_a_run_warning_names_its_clone(tmp_path):
    """An orbit within 1e-6 of the parabola is warned of by each clone's run; before, the warning
    named no clone, and a study of many could not tell whose it was."""
    near = SMALL.replace("a = 1.3", "a = 1000000").replace("e = 0.3", "e = 0.9999995") \
        .replace("clones = 6", "clones = 3").replace("total_time = 2000", "total_time = 500") \
        .replace("a = 0.001\ne = 0.01\n", "")
    res = run(["--jobs", "2", "--no-report", write_study(tmp_path, "out", near)])
    assert res.returncode == 0, res.stderr
    warned = sorted(line for line in res.stderr.splitlines() if "e dista menos de 1e-6 de 1" in line)
    assert warned == ["kalventro: aviso: clone %d (%s): e dista menos de 1e-6 de 1: la orbita se toma como la "
                      "parabola del mismo perihelio, no como la elipse escrita" % (k, tmp_path / "out" / ("clone-%05d" % k))
                      for k in (1, 2, 3)], res.stderr


def fake_report(tmp_path, script):
    tool = tmp_path / "fake-report"
    tool.write_text(script)
    return ["--python", "/bin/sh", "--report-tool", str(tool)]


# The signal, and how many times it is sent (a storm: again and again until the command ends).
@pytest.mark.parametrize("sig, times", [(signal.SIGTERM, 1), (signal.SIGINT, 1), (signal.SIGHUP, 1),
                                        (signal.SIGUSR1, 1), (signal.SIGUSR1, 300), (signal.SIGTERM, 300)])
def test_a_signal_during_the_summary_stops_the_report_too(reference, tmp_path, sig, times):
    """Before: the command died at once and left the report running without the study's lock;
    a second command then ran a second report on the same folder. SIGUSR1, which stops the
    clones, ended the command by the signal here."""
    study, out = copy_study(reference, tmp_path)
    pid_file = tmp_path / "report.pid"
    args = fake_report(tmp_path, f'echo $$ > {pid_file}\nexec sleep 60\n')
    proc = subprocess.Popen([ENSEMBLE] + args + [study], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    for _ in range(200):
        if pid_file.exists() and pid_file.read_text().strip():
            break
        time.sleep(0.05)
    report = int(pid_file.read_text())
    second = run([study])
    assert second.returncode == 2 and "is in use by another kalventro-ensemble" in second.stderr
    for _ in range(times):
        if proc.poll() is not None:
            break
        proc.send_signal(sig)
        time.sleep(0.001)
    _, err = proc.communicate(timeout=30)
    assert proc.returncode == 128 + sig, err
    assert f"stopped by {sig.name} while the report tool ran" in err
    with pytest.raises(ProcessLookupError):
        os.kill(report, 0)  # ended and reaped, not left running
    assert not (out / "summary.txt").exists()


@pytest.mark.parametrize("script, code, says", [
    # Whatever the tool prints is the summary, byte for byte (no second wording of it here).
    ('printf "answer: \\303\\251\\n  no newline at the end"\n', 0, ""),
    ('echo half a summary; exit 3\n', 1, "failed (exit status 3)"),
])
def test_the_summary_is_the_report_tools_output_as_it_stands(reference, tmp_path, script, code, says):
    """The summary is kalventro-report --summary's output: saved as it stands, shown after a blank
    line; a tool that fails leaves no summary.txt, and the command says so."""
    study, out = copy_study(reference, tmp_path)
    args = tmp_path / "args"
    res = run(fake_report(tmp_path, f'echo "$@" > {args}\n' + script) + [study])
    assert res.returncode == code, res.stderr
    assert says in res.stderr
    assert args.read_text().split()[:1] == ["--summary"] and args.read_text().split()[-2:] == ["--", str(out)]
    if code == 0:
        assert (out / "summary.txt").read_bytes() == "answer: \u00e9\n  no newline at the end".encode()
        assert res.stdout.endswith("\nanswer: \u00e9\n  no newline at the end")
    else:
        assert not (out / "summary.txt").exists()


def test_a_record_with_windows_line_ends_says_so(reference, tmp_path):
    """Before: "planet differs: planet = 3\r there", for the very same settings."""
    study, out = copy_study(reference, tmp_path)
    record = out / "study-settings.txt"
    record.write_bytes(record.read_bytes().replace(b"\n", b"\r\n"))
    before = tree(out)
    res = run(["--jobs", "2", study])
    assert res.returncode == 2 and "has Windows line ends (CR LF)" in res.stderr, res.stderr
    res = run(["--jobs", "2", write_study(tmp_path, "out", SMALL.replace("planet = 3", "planet = 4"))])
    assert res.returncode == 2 and "planet differs: planet = 3 there, planet = 4 here" in res.stderr, res.stderr
    assert "\r" not in res.stderr and tree(out) == before


@pytest.mark.parametrize("option", ["--batch=", "--jobs=", "--max-clones="])
def test_an_option_given_without_its_value(tmp_path, option):
    """Before: "--batch=" took the next word: "Value --no-report not in range"."""
    res = run([option, "--no-report", write_study(tmp_path, "out")])
    assert res.returncode == 2
    assert f"{option[:-1]} needs a value" in res.stderr, res.stderr
    assert not (tmp_path / "out").exists()
