"""The step divisor and the step check end to end: step_divisor = 1 writes what a study without
the key writes; another divisor is named in the record and the done marks, its outputs come at
the same times, and a restart with another divisor is refused without touching the folder; a
clone at a divisor is `kalventro --step-divisor N` typed by hand; --check-step runs the study and
its clones at half the step into OUT/half-step, prints the comparison and resumes.

Run by CTest (ensemble_check_step), which sets KALVENTRO_ENSEMBLE and KALVENTRO_BINARY."""
import filecmp
import os
import pathlib
import subprocess

import pytest

from passage_rows import assert_passages_match_register
from small_study import CLONE_FILES, study

ENSEMBLE = os.environ.get("KALVENTRO_ENSEMBLE", "kalventro-ensemble")
KALVENTRO = os.environ.get("KALVENTRO_BINARY", "kalventro")
# The record's last lines at half the step, whichever family of sine and cosine routines the
# machine runs.
HALF_STEP_LINES = tuple(f"step_divisor = 2\nstep = 0.01\nengine = sleef-{f}\n" for f in ("fma", "nofma"))




def run(*args):
    return subprocess.run([ENSEMBLE, "--jobs", "2", *args], capture_output=True, text=True, timeout=240)


def snapshot(out):
    return {str(p.relative_to(out)): (p.read_bytes(), p.stat().st_mtime_ns)
            for p in pathlib.Path(out).rglob("*") if p.is_file() and p.name != "study.lock"}


def times(path):
    return [line.split()[0] for line in pathlib.Path(path).read_text().splitlines()[1:]]


def test_divisor_one_writes_what_a_study_without_it_writes(tmp_path):
    for name, extra in (("plain", ""), ("one", "step_divisor = 1")):
        res = run("--no-report", study(tmp_path / name, extra))
        assert res.returncode == 0, res.stderr
    plain, one = tmp_path / "plain" / "out", tmp_path / "one" / "out"
    assert filecmp.cmp(plain / "study-settings.txt", one / "study-settings.txt", shallow=False)
    assert "step" not in (one / "study-settings.txt").read_text()
    for k in range(1, 5):
        d = f"clone-{k:05d}"
        _, mismatch, errors = filecmp.cmpfiles(plain / d, one / d, CLONE_FILES, shallow=False)
        assert mismatch == [] and errors == [], (d, mismatch, errors)


def test_another_divisor_is_recorded_and_a_restart_with_another_is_refused(tmp_path):
    res = run("--no-report", study(tmp_path / "plain"))
    assert res.returncode == 0, res.stderr
    settings = study(tmp_path / "half", "step_divisor = 2")
    res = run("--no-report", "--max-clones", "2", settings)
    assert res.returncode == 0 and "stopped with 2 of 4 clones left" in res.stdout, res.stderr
    out = tmp_path / "half" / "out"
    assert (out / "study-settings.txt").read_text().endswith(HALF_STEP_LINES)
    assert (out / "clone-00001" / "done.txt").read_text().endswith(HALF_STEP_LINES)
    before = snapshot(out)
    for other, there in (("", "step_divisor = 2 there, step_divisor = 1 here"),
                         ("step_divisor = 1", "step_divisor = 2 there, step_divisor = 1 here"),
                         ("step_divisor = 4", "step_divisor = 2 there, step_divisor = 4 here")):
        res = run("--no-report", study(tmp_path / "half", other))
        assert res.returncode == 2 and there in res.stderr, (other, res.stderr)
        assert res.stdout == ""
        assert snapshot(out) == before     # nothing run, nothing touched
    res = run("--no-report", study(tmp_path / "half", "step_divisor = 2"))
    assert res.returncode == 0 and "2 done before, 2 to run now" in res.stdout, res.stderr
    for k in range(1, 5):
        d = f"clone-{k:05d}"
        # The outputs at the same times, of another integration.
        assert times(out / d / "evolorb.txt") == times(tmp_path / "plain" / "out" / d / "evolorb.txt")
        assert (out / d / "encuentros.txt").read_bytes() != (tmp_path / "plain" / "out" / d /
                                                              "encuentros.txt").read_bytes()
    assert "step 0.01 yr" not in (out / "clone-00001" / "consola.txt").read_text()


def test_a_clone_at_a_divisor_is_the_program_with_step_divisor_by_hand(tmp_path):
    """An asteroid on the Earth's own orbit 0.1 deg ahead of it hits the Earth within 0.02 yr, so
    the program (which always runs the planet's own total time) writes the clone's very files
    when told the divisor, and other ones at the planet's step."""
    text = """planet = 3
a = 0.99998836
e = 0.016736826
i = 0.0001213
node = 27.6464539
argper = 75.3942093
posini = 215.1034486
clones = 1
output = "out"
{extra}
"""
    res = run("--no-report", study(tmp_path, "step_divisor = 3", text))
    assert res.returncode == 0, res.stderr
    clone = tmp_path / "out" / "clone-00001"
    assert (clone / "done.txt").read_text().startswith("collided 0.01333")
    # Falling onto the Earth from beside it, the asteroid is bound to it: its passage has no
    # target plane.
    assert assert_passages_match_register(clone) == 1
    assert (clone / "passages.csv").read_text().endswith(",,,,,,,\n")
    for args, same in ((["--step-divisor", "3", "--passages"], True), (["--passages", "--step-divisor=3"], True),
                       (["--passages"], False)):
        by_hand = tmp_path / f"by-hand-{len(args)}-{same}"
        by_hand.mkdir()
        with open(clone / "answers.txt") as answers, open(by_hand / "consola.txt", "w") as console:
            res = subprocess.run([KALVENTRO, *args], stdin=answers, stdout=console, stderr=subprocess.PIPE,
                                 text=True, cwd=by_hand, timeout=60)
        assert res.returncode == 0, res.stderr
        names = ["consola.txt", "encuentros.txt", "evolorb.txt", "ovalis.in", "passages.csv"]
        _, mismatch, _ = filecmp.cmpfiles(clone, by_hand, names, shallow=False)
        assert (mismatch == []) == same, (args, mismatch)
        assert ("dividido por 3: 0.006666666666666667 a#os" in res.stderr) == same, res.stderr


@pytest.mark.parametrize("args", [["--step-divisor"], ["--step-divisor", "0"], ["--step-divisor", "65"],
                                  ["--step-divisor=2.5"], ["--step-divisor", "2", "3"], ["--step"], ["2"],
                                  ["--passages", "--passages"], ["--passages", "--step-divisor", "2", "2"]])
def test_the_program_refuses_a_bad_option_and_touches_nothing(tmp_path, args):
    res = subprocess.run([KALVENTRO, *args], input="3\n", capture_output=True, text=True, cwd=tmp_path, timeout=30)
    assert res.returncode == 2 and res.stdout == ""
    assert len(res.stderr.splitlines()) == 1 and "--step-divisor N" in res.stderr
    assert os.listdir(tmp_path) == []


def test_check_step_runs_both_studies_compares_them_and_resumes(tmp_path):
    settings = study(tmp_path)
    res = run("--check-step", "--max-clones", "3", settings)
    assert res.returncode == 0 and "stopped with 1 of 4 clones left in" in res.stdout, res.stderr
    assert not (tmp_path / "out" / "half-step").exists()
    res = run("--check-step", "--max-clones", "3", settings)
    assert res.returncode == 0, res.stderr
    assert "1 to run now" in res.stdout and "half the step (step_divisor = 2)" in res.stdout
    assert "stopped with 1 of 4 clones left in" in res.stdout and "step check:" not in res.stdout
    res = run("--check-step", settings)
    assert res.returncode == 0, res.stderr
    out = tmp_path / "out"
    half = out / "half-step"
    assert (half / "study-settings.txt").read_text().endswith(HALF_STEP_LINES)
    assert (half / "study.toml").read_text().startswith("# kalventro-ensemble --check-step")
    assert "step 0.01 yr (the planet's divided by 2)" in (half / "summary.txt").read_text()
    comparison = (out / "check-step.txt").read_text()
    assert comparison in res.stdout and comparison.startswith("step check: A = ")
    assert "step 0.02 yr, step_divisor 1, 4 clones" in comparison
    assert "step 0.01 yr, step_divisor 2, 4 clones" in comparison
    assert comparison.count("B / A") >= 4 and "\nverdict: " in comparison
    # Done: nothing runs again, and the comparison is the same.
    res = run("--check-step", settings)
    assert res.returncode == 0 and res.stdout.count("4 done before, 0 to run now") == 2, res.stdout
    assert comparison in res.stdout
    # A divisor that cannot be doubled within 64 is refused before anything is touched.
    res = run("--check-step", study(tmp_path, "step_divisor = 64"))
    assert res.returncode == 2 and "step_divisor 64 doubled" in res.stderr


def test_check_step_follows_the_comparison_when_the_clone_files_are_not_done(tmp_path):
    """Each clone's done.txt says done, but one clone's evolution stops halfway (a file cut
    short): the comparison is provisional, kept with the reason first, and the command ends with
    its status; a comparison the report cannot make leaves no earlier one behind."""
    settings = study(tmp_path)
    res = run("--check-step", settings)
    assert res.returncode == 0, res.stderr
    out = tmp_path / "out"
    half = out / "half-step"
    survivor = next(d for d in sorted(half.glob("clone-*")) if (d / "done.txt").read_text().startswith("survived"))
    evolution = survivor / "evolorb.txt"
    lines = evolution.read_text().splitlines(keepends=True)
    evolution.write_text("".join(lines[:len(lines) // 2]))
    res = run("--check-step", settings)
    assert res.returncode == 3, res.stderr
    assert res.stdout.count("4 done before, 0 to run now") == 2
    comparison = (out / "check-step.txt").read_text()
    assert comparison.startswith("warning: unfinished study (B): clones done A 4 of 4, B 3 of 4 "), comparison
    assert "\nverdict (provisional): " in comparison and comparison in res.stdout
    assert "kalventro-ensemble: comparison: the verdict is provisional" in res.stderr
    # A register line longer than the report reads: it cannot read the study, and says so; no
    # verdict is left.
    with open(survivor / "encuentros.txt", "a") as register:
        register.write("9" * 70000 + "\n")
    res = run("--check-step", settings)
    assert res.returncode == 1, res.stderr
    assert "longer than 64 KiB" in res.stderr and "exit status 2" in res.stderr
    assert not (out / "check-step.txt").exists() and "an earlier comparison, is removed" in res.stderr
    assert "verdict" not in res.stdout


REPORT = pathlib.Path(__file__).resolve().parents[2] / "report" / "kalventro-report"


def test_a_study_stopped_part_way_is_compared_provisionally(tmp_path):
    """kalventro-report --compare of a finished study and one stopped after 3 of its 4 clones
    (--max-clones): the comparison says so first, and its status is 3."""
    res = run("--no-report", study(tmp_path / "a"))
    assert res.returncode == 0, res.stderr
    res = run("--no-report", "--max-clones", "3", study(tmp_path / "b", "step_divisor = 2"))
    assert res.returncode == 0 and "stopped with 1 of 4 clones left" in res.stdout, res.stderr
    res = subprocess.run(["/usr/bin/python3", str(REPORT), "--compare", str(tmp_path / "a" / "out"),
                          str(tmp_path / "b" / "out")], capture_output=True, text=True, timeout=240)
    assert res.returncode == 3, res.stderr
    assert res.stdout.startswith("warning: unfinished study (B): clones done A 4 of 4, B 3 of 4 ")
    assert "\nverdict (provisional): " in res.stdout
    assert "lacks clone-00004 of the study's 4 clones" in res.stderr
