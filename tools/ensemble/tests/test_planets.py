"""Studies among several planets end to end: planets = [its planet] writes what the study without
the key writes; with Venus to Neptune the record closes with the planets' line, the clones are the
same on threads and on two MPI ranks, each clone is `kalventro --planets ...` typed by hand, and a
restart with other planets is refused without touching the folder, and a checkpoint whose state
holds other planets is not taken up.

Run by CTest (ensemble_planets), which sets KALVENTRO_ENSEMBLE, KALVENTRO_BINARY and MPIEXEC."""
import filecmp
import os
import pathlib
import re
import signal
import subprocess
import time
import zlib

from small_study import CLONE_FILES, STUDY, study

ENSEMBLE = os.environ.get("KALVENTRO_ENSEMBLE", "kalventro-ensemble")
KALVENTRO = os.environ.get("KALVENTRO_BINARY", "kalventro")
MPIEXEC = os.environ.get("MPIEXEC") or "mpirun"

RUN_FILES = ["consola.txt", "encuentros.txt", "evolorb.txt", "ovalis.in", "passages.csv"]
ALL = "planets = [2, 3, 4, 5, 6, 7, 8]"


def run(*args, ranks=None):
    cmd = [ENSEMBLE, *args]
    if ranks is not None:
        cmd = [MPIEXEC, "-np", str(ranks), "--oversubscribe", *cmd]
    return subprocess.run(cmd, capture_output=True, text=True, timeout=280)


def snapshot(out):
    return {str(p.relative_to(out)): (p.read_bytes(), p.stat().st_mtime_ns)
            for p in pathlib.Path(out).rglob("*") if p.is_file() and p.name != "study.lock"}


def same_clones(a, b, names=CLONE_FILES):
    for k in range(1, 5):
        d = f"clone-{k:05d}"
        _, mismatch, errors = filecmp.cmpfiles(pathlib.Path(a) / d, pathlib.Path(b) / d, names, shallow=False)
        assert mismatch == [] and errors == [], (d, mismatch, errors)


def test_the_planet_alone_writes_what_the_study_without_the_key_writes(tmp_path):
    for name, extra in (("plain", ""), ("alone", "planets = [3]")):
        res = run("--jobs", "2", "--no-report", study(tmp_path / name, extra))
        assert res.returncode == 0, res.stderr
    plain, alone = tmp_path / "plain" / "out", tmp_path / "alone" / "out"
    assert filecmp.cmp(plain / "study-settings.txt", alone / "study-settings.txt", shallow=False)
    assert "planets" not in (alone / "study-settings.txt").read_text()
    same_clones(plain, alone)


def test_venus_to_neptune_on_threads_and_on_ranks(tmp_path):
    threads = tmp_path / "threads"
    res = run("--jobs", "2", "--no-report", study(threads, ALL))
    assert res.returncode == 0, res.stderr
    out = threads / "out"
    record = (out / "study-settings.txt").read_text()
    # The planets' line after the spreads, the engine's last.
    assert re.search(r"\nspread\.argper = 0\nplanets = 2,3,4,5,6,7,8\nengine = [a-z-]+\n$", record), record
    assert re.search(r"\nplanets = 2,3,4,5,6,7,8\nengine = [a-z-]+\n$", (out / "clone-00001" / "done.txt").read_text())
    # Another model than the Earth's alone: the same asteroids move otherwise.
    plain = tmp_path / "plain"
    assert run("--jobs", "2", "--no-report", study(plain)).returncode == 0
    assert (out / "clone-00001" / "evolorb.txt").read_bytes() != \
        (plain / "out" / "clone-00001" / "evolorb.txt").read_bytes()

    ranks = tmp_path / "ranks"
    res = run("--no-report", study(ranks, ALL), ranks=2)
    assert res.returncode == 0, res.stderr
    same_clones(out, ranks / "out")

    # A restart with other planets, or none, is refused on the planets' key and touches nothing.
    before = snapshot(out)
    for other, there in (("", "planets = 2,3,4,5,6,7,8 there, planets = 3 here"),
                         ("planets = [3]", "planets = 2,3,4,5,6,7,8 there, planets = 3 here"),
                         ("planets = \"all\"", "planets = 2,3,4,5,6,7,8 there, planets = 1,2,3,4,5,6,7,8 here")):
        res = run("--no-report", study(threads, other))
        assert res.returncode == 2 and there in res.stderr, (other, res.stderr)
        assert snapshot(out) == before


def test_a_clone_among_planets_is_the_program_with_planets_by_hand(tmp_path):
    """An asteroid on the Earth's own orbit 0.1 deg ahead of it hits the Earth within 0.02 yr, so
    the program (which always runs the planet's own total time) writes the clone's very files
    when told the planets, and other ones without them (Venus to Neptune halve the step)."""
    text = """planet = 3
a = 0.99998836
e = 0.016736826
i = 0.0001213
node = 27.6464539
argper = 75.3942093
posini = 215.1034486
clones = 1
output = "out"
planets = [8, 7, 6, 5, 4, 3, 2]
"""
    (tmp_path / "study.toml").write_text(text)
    res = run("--no-report", str(tmp_path / "study.toml"))
    assert res.returncode == 0, res.stderr
    clone = tmp_path / "out" / "clone-00001"
    assert (clone / "done.txt").read_text().startswith("collided ")
    for args, same in ((["--planets", "2,3,4,5,6,7,8", "--passages"], True), (["--passages"], False)):
        by_hand = tmp_path / f"by-hand-{same}"
        by_hand.mkdir()
        with open(clone / "answers.txt") as answers, open(by_hand / "consola.txt", "w") as console:
            res = subprocess.run([KALVENTRO, *args], stdin=answers, stdout=console, stderr=subprocess.PIPE,
                                 text=True, cwd=by_hand, timeout=60)
        assert res.returncode == 0, res.stderr
        _, mismatch, errors = filecmp.cmpfiles(clone, by_hand, RUN_FILES, shallow=False)
        assert errors == [] and (mismatch == []) == same, (args, mismatch, errors)


def test_a_checkpoint_among_other_planets_is_not_taken_up(tmp_path):
    """A clone's checkpoint saved among the Earth and Mars (the Earth's step still), its settings
    forged into the Earth study's, is refused on its state's planets: the clone starts again and
    ends as in a study never stopped."""
    long = STUDY.replace("total_time = 1000", "total_time = 50000")

    def make(folder, extra):
        folder.mkdir(parents=True)
        (folder / "study.toml").write_text(long.format(extra=extra))
        return folder

    def stopped(folder):
        proc = subprocess.Popen([ENSEMBLE, "study.toml", "--no-report", "-j", "2"], cwd=folder,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        deadline = time.monotonic() + 120
        while sum(len(p.read_text().splitlines()) >= 3 for p in folder.glob("out/clone-*/evolorb.txt")) < 2:
            assert proc.poll() is None and time.monotonic() < deadline, proc.stderr.read()
            time.sleep(0.02)
        proc.send_signal(signal.SIGTERM)
        proc.communicate(timeout=60)
        assert proc.returncode == 143
        assert (folder / "out" / "clone-00001" / "checkpoint.txt").exists()

    reference = make(tmp_path / "reference", "")
    assert run("--no-report", "-j", "2", str(reference / "study.toml")).returncode == 0
    mars = make(tmp_path / "mars", "planets = [3, 4]")
    stopped(mars)
    mine = make(tmp_path / "mine", "")
    stopped(mine)
    lines = (mars / "out" / "clone-00001" / "checkpoint.txt").read_text().splitlines()[:-1]
    at = next(n for n, line in enumerate(lines) if line.startswith("settings "))
    assert "planets = 3,4" in lines[at + 1:at + 1 + int(lines[at].split()[1])]
    lines.remove("planets = 3,4")
    lines[at] = "settings %d" % (int(lines[at].split()[1]) - 1)
    body = "".join(line + "\n" for line in lines)
    (mine / "out" / "clone-00001" / "checkpoint.txt").write_text(body + "crc32 %08x\n" % zlib.crc32(body.encode()))
    res = run("--no-report", "-j", "2", str(mine / "study.toml"))
    assert res.returncode == 0, res.stderr
    warnings = [w for w in res.stderr.splitlines() if "warning" in w]
    assert len(warnings) == 1 and "clone-00001/checkpoint.txt: its state has planets 3,4 where this study has 3" \
        in warnings[0] and "starts again from the beginning" in warnings[0], res.stderr
    same_clones(reference / "out", mine / "out")
