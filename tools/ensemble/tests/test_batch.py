"""Clones stepped together in batches write, clone by clone, what each writes alone: --batch 1
against the default batch on threads and on two MPI ranks, and a clone typed into the program by
hand, for a quiet study, an Earth-crosser with passages, clones that hit the Earth or fall into
the Sun, and a Jupiter study.

Run by CTest (ensemble_batch), which sets KALVENTRO_ENSEMBLE, KALVENTRO_BINARY, MPIEXEC and the
Open MPI variables that let mpirun run as root."""
import filecmp
import os
import subprocess

import pytest

from clone_folders import assert_same_clones as shared_assert_same_clones, clone_folders

ENSEMBLE = os.environ.get("KALVENTRO_ENSEMBLE", "kalventro-ensemble")
KALVENTRO = os.environ.get("KALVENTRO_BINARY", "kalventro")
MPIEXEC = os.environ.get("MPIEXEC") or "mpirun"

CLONE_FILES = ["answers.txt", "consola.txt", "encuentros.txt", "evolorb.txt", "ovalis.in", "passages.csv",
               "done.txt"]

STUDY = """planet = {planet}
a = {a}
e = {e}
i = {i}
node = {node}
argper = {argper}
posini = {posini}
clones = {clones}
seed = 11
output = "out"
total_time = {years}

[spread]
posini = true
{spread}
"""

STUDIES = {
    # Stays 0.2 AU from the Earth's orbit.
    "quiet": dict(planet=3, a=1.3, e=0.05, i=5, node=80, argper=60, posini=100, clones=5,
                  years=2000, spread=""),
    # An Earth-crosser with passages inside the Hill radius, small Gaussian spreads.
    "crosser": dict(planet=3, a=1.3, e=0.3, i=5, node=0, argper=127.6, posini=0, clones=7,
                    years=2000, spread="a = 0.001\ne = 0.01\ni = 0.5\n"),
    # The Earth's own orbit: clone 1 starts 0.1 deg ahead of the Earth and falls onto it within
    # 0.01 yr; the others share the orbit a quarter, a half and three quarters of a turn away.
    "collider": dict(planet=3, a=0.99998836, e=0.016736826, i=0.0001213, node=27.6464539,
                     argper=75.3942093, posini=215.1034486, clones=4, years=2000, spread=""),
    # Sun grazers (perihelia inside the Sun): each falls in at its first perihelion.
    "sun": dict(planet=3, a=1.0, e=0.998, i=5, node=10, argper=20, posini=0, clones=3, years=500,
                spread="e = 0.0005\n"),
    # Hilda-like asteroids of Jupiter.
    "jupiter": dict(planet=5, a=4.0, e=0.5, i=5, node=0, argper=0, posini=0, clones=5,
                    years=20000, spread=""),
}


def run_study(folder, name, args, ranks=None):
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "study.toml")
    with open(path, "w") as f:
        f.write(STUDY.format(**STUDIES[name]))
    cmd = [ENSEMBLE, "--no-report"] + args + [path]
    if ranks is not None:
        cmd = [MPIEXEC, "-np", str(ranks), "--oversubscribe"] + cmd
    res = subprocess.run(cmd, capture_output=True, text=True, timeout=240)
    assert res.returncode == 0, res.stderr
    return os.path.join(folder, "out")


def assert_same_clones(a, b):
    shared_assert_same_clones(a, b, CLONE_FILES, listing=False)


def outcomes(out):
    return [open(os.path.join(out, d, "done.txt")).read().split()[0] for d in clone_folders(out)]


@pytest.mark.parametrize("name", sorted(STUDIES))
def test_batches_on_threads_and_ranks_give_each_clones_own_files(tmp_path, name):
    one_at_a_time = run_study(tmp_path / "one", name, ["--batch", "1", "--jobs", "1"])
    assert_same_clones(one_at_a_time, run_study(tmp_path / "threads", name, ["--jobs", "2"]))
    assert_same_clones(one_at_a_time, run_study(tmp_path / "small", name, ["--batch", "3"]))
    assert_same_clones(one_at_a_time, run_study(tmp_path / "ranks", name, [], ranks=2))
    found = outcomes(one_at_a_time)
    if name == "collider":
        assert found[0] == "collided" and found[1:] == ["survived"] * 3
    if name == "sun":
        assert found == ["sun"] * 3
    if name == "crosser":
        passages = sum(1 for d in clone_folders(one_at_a_time)
                       for _ in open(os.path.join(one_at_a_time, d, "ovalis.in")))
        assert passages > 10


@pytest.mark.parametrize("name, clone", [("collider", 1), ("sun", 2)])
def test_a_clone_that_ends_early_is_the_program_typed_by_hand(tmp_path, name, clone):
    """The clone ended before the study's total time, so the program, which always runs the
    planet's own, writes the same files when its answers are typed in a fresh folder."""
    out = run_study(tmp_path / "study", name, [])
    folder = os.path.join(out, f"clone-{clone:05d}")
    by_hand = tmp_path / "by-hand"
    by_hand.mkdir()
    with open(os.path.join(folder, "answers.txt")) as answers, \
            open(by_hand / "consola.txt", "w") as console:
        subprocess.run([KALVENTRO], stdin=answers, stdout=console, cwd=by_hand, check=True,
                       timeout=60)
    for name in ["consola.txt", "encuentros.txt", "evolorb.txt", "ovalis.in"]:
        assert filecmp.cmp(os.path.join(folder, name), by_hand / name, shallow=False), name
