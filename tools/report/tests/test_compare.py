"""kalventro-report --compare A B: two studies of the same clones at two steps. Refused when the
settings differ in anything but the step (each difference named); a study against itself gives
ratios of 1 and no difference; a bias larger than the studies' errors is called a difference and
one within them is not; the figures do not depend on the run (fixed seed)."""
import json
import os
import pathlib
import shutil
import subprocess
import sys

import numpy as np
import pytest

from kalventro_report import compare
from kalventro_report.api import ReportError

FIXTURES = pathlib.Path(__file__).resolve().parent / "fixtures"
TOOL = pathlib.Path(__file__).resolve().parent.parent / "kalventro-report"

RECORD = """planet = 3
a = 1.3
e = 0.3
i = 5
node = 0
argper = 127.6
posini = 0
clones = 3
seed = 1
total_time = 9000
spread.posini = true
spread.a = 0
spread.e = 0
spread.i = 0
spread.node = 0
spread.argper = 0
"""


def finish(clone, total_time=9000):
    """The quiet fixture's evolution stops at 1000 yr: one more line, the orbit unchanged at the
    study's total time, makes it a clone that ran to the end and survived."""
    evolution = clone / "evolorb.txt"
    last = evolution.read_text().splitlines()[-1]
    with open(evolution, "a") as f:
        f.write(f"{total_time:>11d}." + last[last.index(".") + 1:] + "\n")


def make_study(folder, record=RECORD, clones=("quiet", "collision", "quiet"), stopped=()):
    """A study of the fixtures' runs as its clones, each done (the collision ends it, a quiet
    clone runs to the total time) but those numbered in `stopped`, which stopped at 1000 yr."""
    folder.mkdir(parents=True)
    (folder / "study-settings.txt").write_text(record)
    for k, name in enumerate(clones, 1):
        shutil.copytree(FIXTURES / name, folder / f"clone-{k:05d}")
        if name == "quiet" and k not in stopped:
            finish(folder / f"clone-{k:05d}")
    return str(folder)


def run_tool(*args):
    return subprocess.run([sys.executable, str(TOOL), *args], capture_output=True, text=True, timeout=120)


@pytest.mark.parametrize("edit, named", [
    (("seed = 1", "seed = 2"), ["seed (1 in A, 2 in B)"]),
    (("total_time = 9000", "total_time = 4500"), ["total_time (9000 in A, 4500 in B)"]),
    (("clones = 3\nseed = 1", "clones = 4\nseed = 5"), ["clones (3 in A, 4 in B)", "seed (1 in A, 5 in B)"]),
])
def test_studies_of_other_settings_are_refused_naming_what_differs(tmp_path, edit, named):
    a = make_study(tmp_path / "a")
    b = make_study(tmp_path / "b", RECORD.replace(*edit) + "step_divisor = 2\nstep = 0.01\n")
    res = run_tool("--compare", a, b)
    assert res.returncode == 2 and res.stdout == ""
    line = res.stderr.strip()
    assert len(line.splitlines()) == 1, res.stderr
    for what in named:
        assert what in line
    assert "step_divisor" not in line


def test_a_folder_that_is_no_study_is_refused(tmp_path):
    a = make_study(tmp_path / "a")
    res = run_tool("--compare", a, str(FIXTURES / "quiet"))
    assert res.returncode == 2 and "study-settings.txt" in res.stderr and "quiet" in res.stderr


def test_a_study_against_itself_at_another_divisor_is_the_same_everywhere(tmp_path):
    a = make_study(tmp_path / "a")
    b = make_study(tmp_path / "b", RECORD + "step_divisor = 4\nstep = 0.005\n")
    c = compare.compare_studies(a, b, jobs=1)
    assert (c.a.step_divisor, c.a.step, c.b.step_divisor, c.b.step) == (1, 0.02, 4, 0.005)
    assert [r.ratio for r in c.ratios] == [1.0] * 4
    for r in c.ratios:
        assert r.ratio_95[0] <= 1.0 <= r.ratio_95[1] and r.verdict == compare.SAME
    assert [(o.kind, o.a, o.b, o.p_value) for o in c.outcomes] == [
        ("collided", 1, 1, 1.0), ("sun", 0, 0, 1.0), ("ejected", 0, 0, 1.0)]
    assert c.life is not None and c.life.difference == 0.0 and c.life.verdict == compare.SAME
    assert c.q_over_hill.statistic == 0.0 and c.q_over_hill.a_passages == c.q_over_hill.b_passages > 0
    assert c.differs == []
    text = compare.comparison_text(c)
    assert text.count(": same within") == 9 and text.endswith("within the studies' intervals\n")
    # The JSON document holds the same figures and verdicts; the command prints either.
    res = run_tool("--compare", a, b, "--json")
    assert res.returncode == 0, res.stderr
    doc = json.loads(res.stdout)
    assert doc["kind"] == "step comparison" and doc["differs"] == []
    assert [r["verdict"] for r in doc["ratios"]] == [compare.SAME] * 4
    assert doc["b"]["step_divisor"] == 4 and doc["q_over_hill"]["statistic"] == 0.0
    res = run_tool("--compare", a, b)
    assert res.returncode == 0 and res.stdout == text


def clones(n, rng, rate, life=1000.0):
    """Synthetic clones: Poisson passages at `rate` per year over `life` years each."""
    passages = rng.poisson(rate * life, n).astype(float)
    span = np.full(n, life)
    return compare._Clones(life=span.copy(), passages=passages, expected=passages * 1e-4, opik=span * 2e-8,
                           below=span * 0.3, span=span, removed=np.zeros(n, dtype=bool))


def test_a_bias_beyond_the_errors_differs_and_one_within_them_does_not():
    rng = np.random.default_rng(5)
    a = clones(256, rng, 0.01)
    biased = compare._ratios(a, clones(256, rng, 0.013))       # 30 % more passages: 10 sigma
    assert biased[0].verdict == compare.DIFFERS and biased[0].ratio_95[0] > 1.15
    assert biased[1].verdict == compare.DIFFERS
    assert [r.verdict for r in biased[2:]] == [compare.SAME] * 2   # the paths' figures are equal
    # Same rate: over 40 independent pairs of studies the 95 % interval holds 1 about 38 times.
    held = sum(compare._ratios(clones(64, rng, 0.01), clones(64, rng, 0.01))[0].verdict == compare.SAME
               for _ in range(40))
    assert 34 <= held <= 40


def test_the_same_studies_give_the_same_intervals():
    rng = np.random.default_rng(9)
    a, b = clones(32, rng, 0.01), clones(48, rng, 0.01)
    assert compare._ratios(a, b) == compare._ratios(a, b)


def test_restricted_mean_lives_differ_when_one_study_loses_its_clones_early():
    n = 200
    a = compare._Clones(life=np.full(n, 1000.0), passages=np.zeros(n), expected=np.zeros(n), opik=np.zeros(n),
                        below=np.zeros(n), span=np.zeros(n), removed=np.zeros(n, dtype=bool))
    early = np.where(np.arange(n) % 2 == 0, 300.0, 1000.0)
    b = compare._Clones(life=early, passages=np.zeros(n), expected=np.zeros(n), opik=np.zeros(n),
                        below=np.zeros(n), span=np.zeros(n), removed=early < 1000.0)
    life = compare._life(a, b, 1000.0)
    assert life is not None and life.a == 1000.0 and life.b == pytest.approx(650.0)
    assert life.verdict == compare.DIFFERS and life.difference_95[1] < 0.0
    # Half of 200 removed at 300 yr: the area after it is 350 yr, the standard error
    # 350 sqrt(100 / (200 * 100)) = 24.7 yr (A has none: no removal).
    assert (life.difference_95[1] - life.difference_95[0]) / 2 == pytest.approx(1.96 * 24.75, rel=0.01)


def test_passages_clustered_within_clones_are_not_called_a_difference():
    """Each clone's passages lie close together (a clone's MOID stays small for a while): two
    samples of the same clones differ far beyond what independent passages would allow, not beyond
    what relabelling whole clones gives."""
    rng = np.random.default_rng(3)

    def study(n):
        return [np.clip(rng.uniform(0, 1) + rng.normal(0, 0.02, 60), 0, 1) for _ in range(n)]

    ks = compare._ks(study(16), study(16))
    assert ks.p_independent < 1e-3 and ks.p_value > 0.05 and ks.verdict == compare.SAME_TEST
    shifted = compare._ks(study(16), [p * 0.3 for p in study(16)])
    assert shifted.p_value < 0.01 and shifted.verdict == compare.DIFFERS


HALF = "step_divisor = 2\nstep = 0.01\n"


def eight(record=RECORD):
    return record.replace("clones = 3", "clones = 8")


@pytest.mark.parametrize("a_clones, b_clones, b_stopped, record, done, tau", [
    # Every quiet clone of B stopped at 1000 of the 9000 yr: B's mean life is not known past it.
    (("quiet", "collision", "quiet"), ("quiet", "collision", "quiet"), (1, 3), RECORD, "A 3 of 3, B 1 of 3", 1000.0),
    # Three of B's eight clones run, the others not begun.
    (("quiet", "collision", "quiet") * 2 + ("quiet", "quiet"), ("quiet", "collision", "quiet"), (), eight(),
     "A 8 of 8, B 3 of 8", 9000.0),
    # Three done and five stopped.
    (("quiet", "collision", "quiet") * 2 + ("quiet", "quiet"), ("quiet", "collision", "quiet") + ("quiet",) * 5,
     (4, 5, 6, 7, 8), eight(), "A 8 of 8, B 3 of 8", 1000.0),
], ids=["all-stopped", "3-of-8-begun", "3-of-8-done"])
def test_unfinished_studies_give_a_provisional_verdict_saying_how_many_clones_are_done(
        tmp_path, a_clones, b_clones, b_stopped, record, done, tau):
    a = make_study(tmp_path / "a", record, a_clones)
    b = make_study(tmp_path / "b", record + HALF, b_clones, stopped=b_stopped)
    res = run_tool("--compare", a, b)
    assert res.returncode == compare.PROVISIONAL_STATUS, res.stderr
    first, *_, last = res.stdout.splitlines()
    assert first.startswith("warning: unfinished study (B): clones done " + done + " ")
    assert first.endswith("the verdict is provisional") and first in res.stderr
    assert last.startswith("verdict (provisional): ")
    assert f"restricted mean life to {tau:g} yr" in res.stdout
    # Up to the time every clone has run to, both studies lost none: each mean life is that time.
    c = compare.compare_studies(a, b, jobs=1)
    assert c.life is not None and (c.life.tau, c.life.b) == (tau, tau)
    b_done, b_recorded = (int(n) for n in done.split("B ")[1].split(" of "))
    assert (c.a.clones_done, c.b.clones_done, c.b.clones_recorded) == (None, b_done, b_recorded)
    doc = json.loads(run_tool("--compare", a, b, "--json").stdout)
    assert doc["provisional"] == c.provisional and doc["b"]["clones_done"] == c.b.clones_done
    assert "clones_done" not in doc["a"]


def test_a_finished_comparison_says_nothing_of_unfinished_clones(tmp_path):
    a = make_study(tmp_path / "a")
    b = make_study(tmp_path / "b", RECORD + HALF)
    c = compare.compare_studies(a, b, jobs=1)
    assert c.provisional is None and c.warnings is None and c.not_compared is None
    doc = compare.comparison_dict(c)
    assert not {"provisional", "warnings", "not_compared"} & set(doc)
    assert not {"clones_done", "clones_recorded"} & (set(doc["a"]) | set(doc["b"]))
    # Either study unfinished makes it provisional.
    stopped = make_study(tmp_path / "stopped", RECORD, stopped=(1,))
    c = compare.compare_studies(stopped, b, jobs=1)
    assert c.provisional.startswith("unfinished study (A): clones done A 2 of 3, B 3 of 3 ")


@pytest.mark.parametrize("same_folder, warned", [
    (True, "A and B are one folder"),
    (False, "A and B are at one step (step_divisor 1)"),
])
def test_a_study_compared_with_itself_or_at_its_own_step_warns(tmp_path, same_folder, warned):
    a = make_study(tmp_path / "a")
    b = a if same_folder else make_study(tmp_path / "b")
    res = run_tool("--compare", a, b)
    assert res.returncode == 0 and res.stderr.startswith("kalventro-report: warning: " + warned), res.stderr
    assert len(res.stderr.splitlines()) == 1
    assert compare.compare_studies(a, b, jobs=1).warnings[0].startswith(warned)


@pytest.mark.parametrize("clone, compared", [("collision", True), ("quiet", False)])
def test_one_clone_a_study_gives_no_interval_and_no_verdict_from_one_value(tmp_path, clone, compared):
    record = RECORD.replace("clones = 3", "clones = 1") + "population = true\n"
    a = make_study(tmp_path / "a", record, (clone,))
    b = make_study(tmp_path / "b", record + HALF, (clone,))
    c = compare.compare_studies(a, b, jobs=1)
    for r in c.ratios:
        assert r.ratio_95 is None and (r.verdict == "no interval from one clone in A and B"
                                       or r.verdict.startswith("no ratio"))
    assert c.life is not None and (c.life.a_95, c.life.b_95, c.life.difference_95) == (None, None, None)
    assert c.q_over_hill.statistic is None and c.q_over_hill.verdict.startswith("too few")
    assert c.not_compared == [r.name for r in c.ratios] + ["restricted mean life", "q / R_H of the passages"]
    text = compare.comparison_text(c)
    assert "95 %: 9000" not in text and " to 1)" not in text
    last = text.splitlines()[-1]
    assert "every statistic is the same" not in text
    # The collided clones' outcome was compared (1 of 1 in each); the quiet ones' none at all.
    assert last.startswith("verdict: no statistic that could be compared differs" if compared
                           else "verdict: none: no statistic could be compared"), last


@pytest.mark.parametrize("sizes, interval", [((1, 5), "no interval from one clone in A"),
                                             ((5, 1), "no interval from one clone in B"), ((2, 2), None)])
def test_a_bootstrap_needs_two_clones_on_each_side(sizes, interval):
    rng = np.random.default_rng(1)
    ratio = compare._ratios(clones(sizes[0], rng, 0.01), clones(sizes[1], rng, 0.01))[2]
    assert (ratio.ratio_95 is None) == (interval is not None)
    assert ratio.verdict == interval if interval else ratio.verdict in (compare.SAME, compare.DIFFERS)


@pytest.mark.parametrize("sizes, tested", [((1, 1), False), ((2, 2), False), ((1, 18), False), ((3, 3), True),
                                           ((1, 20), True)])
def test_the_permutation_test_needs_enough_relabellings_to_reach_its_level(sizes, tested):
    """With k clones among n, C(n, k) relabellings: fewer than 20 and p can never fall below 0.05."""
    parts = [[np.linspace(0.1, 0.9, 30) + 0.001 * j for j in range(n)] for n in sizes]
    ks = compare._ks(*parts)
    assert (ks.statistic is not None) == tested, ks.verdict


@pytest.mark.parametrize("extra", [["more"], ["--from", "list.txt"]])
def test_compare_takes_two_folders_and_no_more(tmp_path, extra):
    a = make_study(tmp_path / "a")
    b = make_study(tmp_path / "b", RECORD + HALF)
    res = run_tool("--compare", a, b, *extra)
    assert res.returncode == 2 and res.stdout == ""
    assert len(res.stderr.splitlines()) == 1 and "--compare takes two study folders" in res.stderr
    assert extra[-1] in res.stderr
