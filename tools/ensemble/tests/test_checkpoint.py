"""Checkpoints end to end: a study stopped by a signal mid-batch (on threads and on two MPI
ranks), killed with SIGKILL after a periodic checkpoint, or left with a garbled checkpoint, and
then resumed with another batch size or schedule, writes clone files byte-identical to a study
that was never stopped.

Run by CTest (ensemble_checkpoint) with the environment of ensemble_e2e."""
import filecmp
import os
import shutil
import signal
import subprocess
import time
import zlib

import pytest

ENSEMBLE = os.environ.get("KALVENTRO_ENSEMBLE", "kalventro-ensemble")
MPIEXEC = os.environ.get("MPIEXEC") or "mpirun"

# Eight Earth-crossers over 50000 yr (2.5 million steps each, a few seconds in all): long enough
# to be stopped in the middle of their batch, with passages inside the Hill radius.
STUDY = """planet = 3
a = 1.3
e = 0.3
i = 5
node = 0
argper = 127.6
posini = 0
clones = 8
seed = 99
output = "out"
total_time = 50000
{extra}
[spread]
posini = true
a = 0.001
e = 0.01
"""
CLONE_FILES = ["answers.txt", "consola.txt", "encuentros.txt", "evolorb.txt", "ovalis.in", "passages.csv",
               "done.txt"]


def study(folder, extra="", clones=8):
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "study.toml").write_text(STUDY.format(extra=extra).replace("clones = 8", "clones = %d" % clones))
    return folder


def command(args, ranks=None):
    cmd = [ENSEMBLE] + args
    if ranks:
        cmd = [MPIEXEC, "-np", str(ranks), "--oversubscribe"] + cmd
    return cmd


def run(folder, args, ranks=None):
    return subprocess.run(command(["study.toml", "--no-report"] + args, ranks), cwd=folder, capture_output=True,
                          text=True, timeout=240)


def evolution_lines(folder):
    """The evolution lines written so far by each clone that has started."""
    counts = []
    for clone in sorted((folder / "out").glob("clone-*")):
        try:
            counts.append((clone / "evolorb.txt").read_bytes().count(b"\n"))
        except FileNotFoundError:
            counts.append(0)
    return counts


def start_and_wait(folder, args, ranks=None, until=None):
    """Starts the study and waits until `until(folder)` holds (by default, four clones well
    under way: with the batches of these tests, before any clone ends)."""
    until = until or (lambda f: sum(n >= 3 for n in evolution_lines(f)) >= 4)
    proc = subprocess.Popen(command(["study.toml", "--no-report"] + args, ranks), cwd=folder,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    deadline = time.monotonic() + 120
    while not until(folder):
        assert proc.poll() is None, "the study ended before it could be stopped: " + proc.stderr.read()
        assert time.monotonic() < deadline
        time.sleep(0.02)
    return proc


def assert_same_clones(a, b, clones=8):
    for k in range(1, clones + 1):
        name = "clone-%05d" % k
        match, mismatch, errors = filecmp.cmpfiles(a / "out" / name, b / "out" / name, CLONE_FILES, shallow=False)
        assert mismatch == [] and errors == [], (name, mismatch, errors)
        assert not (b / "out" / name / "checkpoint.txt").exists(), name


@pytest.fixture(scope="module")
def reference(tmp_path_factory):
    """The study never stopped, on two threads."""
    folder = study(tmp_path_factory.mktemp("reference"))
    r = run(folder, ["-j", "2"])
    assert r.returncode == 0, r.stderr
    return folder


# The signal, the status it ends the command with (mpirun ends with one of its own when a rank
# ends with one), and the two parts' schedules: ranks (None without mpirun) and options.
@pytest.mark.parametrize("sig, code, ranks, first, then_ranks, then", [
    (signal.SIGTERM, 143, None, ["-j", "2"], None, ["-j", "1", "--batch", "3"]),
    (signal.SIGINT, 130, None, ["-j", "1"], None, ["-j", "2", "--batch", "2"]),
    (signal.SIGHUP, 129, None, ["-j", "2"], None, ["-j", "1", "--batch", "4"]),
    (signal.SIGUSR1, None, 2, [], None, ["-j", "2", "--batch", "5"]),
    (signal.SIGTERM, None, 2, ["--batch", "3"], 2, ["--batch", "1"]),
])
def test_a_study_stopped_by_a_signal_resumes_to_the_same_files(reference, tmp_path, sig, code, ranks, first,
                                                                then_ranks, then):
    folder = study(tmp_path)
    proc = start_and_wait(folder, first, ranks)
    before = evolution_lines(folder)
    signalled = time.monotonic()
    proc.send_signal(sig)
    out, err = proc.communicate(timeout=60)
    took = time.monotonic() - signalled
    assert took < 10, took
    name = signal.Signals(sig).name
    assert proc.returncode == code if code else proc.returncode != 0, (proc.returncode, err)
    saved = [line for line in err.splitlines() if line.startswith("kalventro-ensemble: stopped by " + name)]
    assert len(saved) == 1, err
    checkpoints = sorted(folder.glob("out/clone-*/checkpoint.txt"))
    assert "%d running clones saved" % len(checkpoints) in saved[0], (saved, checkpoints)
    assert len(checkpoints) >= 2
    assert saved[0].removeprefix("kalventro-ensemble: ") in (folder / "out" / "progress.txt").read_text()

    r = run(folder, then, then_ranks)
    assert r.returncode == 0, r.stderr
    assert "(%d from their checkpoints)" % len(checkpoints) in r.stdout
    # The resumed clones went on from where they were, not from the start.
    assert "warning" not in r.stderr, r.stderr
    assert before != [0] * 8
    assert_same_clones(reference, folder)


def test_a_storm_of_signals_never_ends_the_command_by_the_signal(reference, tmp_path):
    """SIGUSR1 sent again and again from the first until the command has ended: the clones are
    saved once, the command ends with its own status, and the study resumes to the same files."""
    folder = study(tmp_path)
    proc = start_and_wait(folder, ["-j", "2"])
    sent = 0
    deadline = time.monotonic() + 30
    while proc.poll() is None and time.monotonic() < deadline:
        proc.send_signal(signal.SIGUSR1)
        sent += 1
        time.sleep(0.0005)
    out, err = proc.communicate(timeout=60)
    assert proc.returncode == 128 + signal.SIGUSR1, (proc.returncode, sent, err)
    saved = [line for line in err.splitlines() if line.startswith("kalventro-ensemble: stopped by SIGUSR1")]
    assert len(saved) == 1, err
    checkpoints = sorted(folder.glob("out/clone-*/checkpoint.txt"))
    assert "%d running clones saved" % len(checkpoints) in saved[0], (saved, checkpoints)
    r = run(folder, ["-j", "2"])
    assert r.returncode == 0, r.stderr
    assert "warning" not in r.stderr, r.stderr
    assert_same_clones(reference, folder)


def test_a_clone_that_cannot_be_saved_leaves_the_rest_of_its_batch_saved(reference, tmp_path):
    """One batch of eight; clone 3's checkpoint cannot be written (a folder in its place, which no
    rename replaces): the seven others are saved all the same, and the command says which failed."""
    folder = study(tmp_path)
    proc = start_and_wait(folder, ["-j", "1"])
    blocker = folder / "out" / "clone-00003" / "checkpoint.txt"
    blocker.mkdir()
    (blocker / "in the way").write_text("")
    proc.send_signal(signal.SIGTERM)
    out, err = proc.communicate(timeout=60)
    assert proc.returncode == 1, (proc.returncode, err)
    assert "clone 3 could not be saved" in err and "the 7 other running clones were saved" in err, err
    saved = sorted(p.parent.name for p in folder.glob("out/clone-*/checkpoint.txt") if p.is_file())
    assert saved == ["clone-%05d" % k for k in (1, 2, 4, 5, 6, 7, 8)], saved
    shutil.rmtree(blocker)
    r = run(folder, ["-j", "2"])
    assert r.returncode == 0, r.stderr
    assert "(7 from their checkpoints)" in r.stdout
    assert_same_clones(reference, folder)


def test_a_kill_after_a_periodic_checkpoint_costs_only_the_work_since(tmp_path):
    # Checkpoints every 6 s, the shortest interval a study takes: 32 clones in batches of 4 on
    # one thread run for longer than that (about 9 s), and are killed as soon as a batch's four
    # checkpoints are in place, with the batches before it done. A batch lasts about a second:
    # waiting longer before the kill would let it end and take its checkpoints with it.
    clones = 32
    reference = study(tmp_path / "reference", clones=clones)
    r = run(reference, ["-j", "2"])
    assert r.returncode == 0, r.stderr
    folder = study(tmp_path / "killed", "checkpoint_minutes = 0.1", clones=clones)
    proc = start_and_wait(folder, ["-j", "1", "--batch", "4"],
                          until=lambda f: len(list(f.glob("out/clone-*/checkpoint.txt"))) >= 4)
    proc.kill()
    proc.communicate()
    saved = sorted(folder.glob("out/clone-*/checkpoint.txt"))
    assert saved
    r = run(folder, ["-j", "2", "--batch", "3"])
    assert r.returncode == 0, r.stderr
    assert "(%d from their checkpoints)" % len(saved) in r.stdout
    assert "warning" not in r.stderr, r.stderr
    assert_same_clones(reference, folder, clones)


def test_an_unsound_checkpoint_is_ignored_and_its_clone_starts_again(reference, tmp_path):
    folder = study(tmp_path)
    proc = start_and_wait(folder, ["-j", "2"])
    proc.send_signal(signal.SIGTERM)
    proc.communicate(timeout=60)
    assert proc.returncode == 143
    clone = lambda k: folder / "out" / ("clone-%05d" % k)
    # A byte of the state changed (the checksum no longer fits), a file cut below the length
    # recorded, a checkpoint cut short, and one of another clone.
    text = (clone(1) / "checkpoint.txt").read_bytes()
    at = text.index(b"\nclock ") + 8
    (clone(1) / "checkpoint.txt").write_bytes(text[:at] + bytes([text[at] ^ 1]) + text[at + 1:])
    evolorb = clone(2) / "evolorb.txt"
    os.truncate(evolorb, evolorb.stat().st_size // 2)
    text = (clone(3) / "checkpoint.txt").read_bytes()
    (clone(3) / "checkpoint.txt").write_bytes(text[: len(text) // 2])
    (clone(4) / "checkpoint.txt").write_bytes((clone(5) / "checkpoint.txt").read_bytes())
    # The table of passages cut below its recorded length, and a checkpoint as written before
    # clones kept that table (no line for it, its checksum right).
    passages = clone(6) / "passages.csv"
    os.truncate(passages, passages.stat().st_size // 2)
    body = b"".join(line for line in (clone(7) / "checkpoint.txt").read_bytes().splitlines(keepends=True)
                    if not line.startswith((b"passages.csv ", b"crc32 ")))
    (clone(7) / "checkpoint.txt").write_bytes(body + b"crc32 %08x\n" % zlib.crc32(body))
    r = run(folder, ["-j", "2"])
    assert r.returncode == 0, r.stderr
    warnings = [line for line in r.stderr.splitlines() if "warning" in line]
    assert len(warnings) == 6, r.stderr
    for k, says in [(1, "checksum is wrong"), (2, "fewer than the"), (3, "cut short"), (4, "another clone"),
                    (6, "passages.csv is shorter than it recorded"), (7, "it has no passages.csv line")]:
        assert any(("clone-%05d/checkpoint.txt" % k) in w and says in w and "starts again from the beginning" in w
                   for w in warnings), (k, warnings)
    assert_same_clones(reference, folder)


def test_checkpoints_of_other_settings_are_not_taken_up(reference, tmp_path):
    """A checkpoint is taken up only by the study that wrote it; the folder's own check refuses
    other settings first, and a checkpoint copied in from another study is ignored."""
    other = study(tmp_path / "other", "checkpoint_minutes = 0")
    (other / "study.toml").write_text((other / "study.toml").read_text().replace("seed = 99", "seed = 98"))
    proc = start_and_wait(other, ["-j", "2"])
    proc.send_signal(signal.SIGTERM)
    proc.communicate(timeout=60)
    folder = study(tmp_path / "mine")
    proc = start_and_wait(folder, ["-j", "2"])
    proc.send_signal(signal.SIGTERM)
    proc.communicate(timeout=60)
    theirs = other / "out" / "clone-00006" / "checkpoint.txt"
    (folder / "out" / "clone-00006" / "checkpoint.txt").write_bytes(theirs.read_bytes())
    r = run(folder, ["-j", "2"])
    assert r.returncode == 0, r.stderr
    assert "clone-00006/checkpoint.txt: it was written by a study with other settings" in r.stderr, r.stderr
    assert_same_clones(reference, folder)


@pytest.fixture(scope="module")
def stopped(tmp_path_factory):
    """The study stopped by SIGTERM with every clone running and saved, early in its run."""
    folder = study(tmp_path_factory.mktemp("stopped"))
    proc = start_and_wait(folder, ["-j", "2"])
    proc.send_signal(signal.SIGTERM)
    proc.communicate(timeout=60)
    assert proc.returncode == 143
    assert len(list(folder.glob("out/clone-*/checkpoint.txt"))) == 8
    return folder


def with_checksum(lines):
    body = "".join(line + "\n" for line in lines)
    return (body + "crc32 %08x\n" % zlib.crc32(body.encode())).encode()


def set_word(name, index, value):
    """A forgery: word `index` of the line that starts with `name` becomes value(old word): the
    saved state's line, or the checkpoint's own when the state has none of that name."""
    def forge(lines, others):
        state = lines.index("kalventro-state 1")
        found = [n for n, line in enumerate(lines) if line.startswith(name)]
        at = next((n for n in found if n > state), found[0])
        words = lines[at].split(" ")
        words[index] = value(words[index])
        lines[at] = " ".join(words)
        return at + 1
    return forge


def hexreal(x):
    return float.hex(float(x)).replace("0x", "")


def moved_steps(years, also_time):
    """The step count moved ahead by `years` of steps, and the time with it when asked."""
    def forge(lines, others):
        at = next(n for n, line in enumerate(lines) if line.startswith("clock "))
        words = lines[at].split(" ")
        steps = float.fromhex(words[2]) + years / 0.02
        words[2] = hexreal(steps)
        if also_time:
            words[1] = hexreal(steps * 0.02)
        lines[at] = " ".join(words)
        return at + 1
    return forge


def relabelled(lines, others):
    """Clone 2's checkpoint, its clone line saying clone 1."""
    lines[:] = [line if line != "clone 2" else "clone 1" for line in others[2]]
    return None


# Checkpoints whose checksum is right but whose state contradicts the study or itself: each is
# refused with a warning naming the clone and why, and the clone runs again from the start to
# the same files as a study never stopped. `line`: the warning names the line of checkpoint.txt
# that was forged.
FORGED = [
    ("a NaN asteroid position", set_word("slot 2", 2, lambda w: "nan"), "not a finite real", True),
    ("an infinite planet position", set_word("slot 1", 2, lambda w: "inf"), "not a finite real", True),
    ("the step count moved ahead", moved_steps(30000, False), "step count times the step", True),
    ("the step count and the time moved ahead", moved_steps(1000, True), "holds", False),
    ("a total time of 20000 yr", set_word("settings ", 3, lambda w: hexreal(20000)), "the total time 20000", False),
    ("planet 5 in an Earth study", set_word("planet ", 1, lambda w: "5"), "not the Hill radius of planet 5", True),
    ("planet number 1000", set_word("slot 1", -2, lambda w: "1000"), "not an integer in 0..10: 1000", True),
    ("three empty slots added", set_word("bodies ", 2, lambda w: "5"), "not one planet and one asteroid", True),
    ("clone 2's state as clone 1's", relabelled, "an asteroid typed with a ", False),
    ("the MOID of another orbit", set_word("asteroid ", 7, lambda w: hexreal(0.125)), "the asteroid's MOID 0.125",
     False),
    ("evolorb.txt's length 0", set_word("files ", 1, lambda w: "0"), "where its heading and the outputs", False),
    ("evolorb.txt's length mid-line", set_word("files ", 1, lambda w: str(int(w) - 5)), "cuts a line in two",
     False),
    ("consola.txt's length mid-line", set_word("consola.txt ", 1, lambda w: str(int(w) - 3)),
     "does not end a line", False),
    ("passages.csv's length 0", set_word("passages.csv ", 1, lambda w: "0"), "leaves out its heading", False),
    ("the step 0", set_word("settings ", 1, lambda w: "0p+0"), "a step that is not planet 3's", True),
]


@pytest.mark.parametrize("what, forge, says, line", FORGED, ids=[row[0] for row in FORGED])
def test_a_forged_checkpoint_is_refused_and_its_clone_starts_again(reference, stopped, tmp_path, what, forge, says,
                                                                    line):
    folder = tmp_path / "study"
    shutil.copytree(stopped, folder)
    clone = lambda k: folder / "out" / ("clone-%05d" % k)
    others = {k: (clone(k) / "checkpoint.txt").read_text().splitlines()[:-1] for k in (1, 2)}
    lines = list(others[1])
    forged_line = forge(lines, others)
    (clone(1) / "checkpoint.txt").write_bytes(with_checksum(lines))
    r = run(folder, ["-j", "1", "--max-clones", "1"])
    assert r.returncode == 0, r.stderr
    warnings = [w for w in r.stderr.splitlines() if "warning" in w]
    assert len(warnings) == 1, r.stderr
    assert "clone-00001/checkpoint.txt" in warnings[0] and says in warnings[0], warnings
    assert "starts again from the beginning" in warnings[0], warnings
    if line:
        assert ": saved state, line %d: " % forged_line in warnings[0], (forged_line, warnings)
    for name in CLONE_FILES:
        assert (clone(1) / name).read_bytes() == (reference / "out" / "clone-00001" / name).read_bytes(), name


@pytest.mark.parametrize("engine_line, made_by", [
    ("", "an earlier version of the program"),         # a folder from before the record named it
    ("engine = sleef-other\n", "the sleef-other sine and cosine routines"),
])
def test_a_study_made_by_other_sine_routines_is_not_resumed(tmp_path, engine_line, made_by):
    """Clones made with another family of sine and cosine routines part from new ones after a
    while: a resume (on a machine of another family, or by a program of another engine) is
    refused with the reason, and the folder is left as it was."""
    folder = study(tmp_path / "study")
    r = run(folder, ["-j", "2", "--max-clones", "1"])
    assert r.returncode == 0, r.stderr
    out = folder / "out"
    record = (out / "study-settings.txt").read_text()
    mine = record.splitlines()[-1]
    assert mine in ("engine = sleef-fma", "engine = sleef-nofma"), record
    for path in [out / "study-settings.txt", *out.glob("clone-*/done.txt"), *out.glob("clone-*/checkpoint.txt")]:
        path.write_text(path.read_text().replace(mine + "\n", engine_line))
    def files():  # all but the lock, which names the last command that held the folder
        return {p: p.read_bytes() for p in out.rglob("*") if p.is_file() and p.name != "study.lock"}
    before = files()
    r = run(folder, ["-j", "2"])
    assert r.returncode != 0
    assert made_by in r.stderr and "round some angles differently" in r.stderr, r.stderr
    assert "runs " + mine.split(" = ")[1] + " here" in r.stderr, r.stderr
    assert files() == before
