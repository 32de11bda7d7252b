"""The study's answer, what the summary and the JSON open with, against facts known without the
report: the exact interval of 0 of n (1 - 0.025^(1/n)), Garwood's upper 95 % count for no event
(-ln 0.025), the rate's own inverse and scale, lives that are all the same."""
import io
import math
import shutil
import pathlib

import pytest

from kalventro_report import api, cli, text

FIX = pathlib.Path(__file__).parent / "fixtures"


def study_of(tmp_path, kinds, total_time=None):
    out = tmp_path / "study"
    for k, kind in enumerate(kinds, start=1):
        shutil.copytree(FIX / kind, out / f"clone-{k:05d}")
    record = f"planet = 3\nclones = {len(kinds)}\n" + (f"total_time = {total_time}\n" if total_time else "")
    (out / "study-settings.txt").write_text(record)
    return out


def test_survivors_leave_the_lives_unresolved_with_their_lower_bounds(tmp_path):
    report = api.load_study([study_of(tmp_path, ["quiet"] * 4, 1000)], jobs=1)
    ans, st = report.answer, report.study
    c = ans.collision
    # The rate is the super-sized Hill sphere's, read as a probability within T and a mean time.
    assert (c.estimate, c.rate) == ("super-sized Hill sphere", st.supersizing.rate)
    assert c.probability == pytest.approx(c.rate * st.supersizing.span / 4, rel=1e-15)
    assert c.mean_time == (None if c.rate == 0 else pytest.approx(1 / c.rate))
    assert ans.total_time == 1000.0 and ans.direct.interval == pytest.approx((0.0, 1 - 0.025 ** (1 / 4)), rel=1e-12)
    life = ans.life
    assert (life.median, life.mean, life.survivors) == (None, None, 4)
    assert life.mean_at_least_constant_rate == pytest.approx(4000.0 / -math.log(0.025), rel=1e-9)
    lines = text.answer_lines(ans)
    assert "  median life: not resolved: longer than T = 1000 yr (4 of 4 clones survive it)" in lines
    assert any(line.startswith("  mean life: not resolved: longer than T = 1000 yr (4 of 4 clones survive it); "
                               "at least 1.08e+03 yr (95 %)") for line in lines)
    assert lines[1:4] == [
        "  collision with Tierra, super-sized Hill sphere (the estimate to cite): 0 /yr (no passage inside R_H)",
        "    probability within T = 1000 yr: 0 (0 expected collisions in 4 clones)",
        "    mean time to collision: no bound (no passage inside R_H)"]
    assert lines[-1] == ("  caution: only 0 passages inside R_H: the estimate and its interval rest on few passages; "
                         "run more clones or a longer time")


def test_lives_all_ended_give_the_mean_and_the_median(tmp_path):
    report = api.load_study([study_of(tmp_path, ["collision"] * 3)], jobs=1)
    life, d = report.answer.life, report.answer.direct
    assert life.removed == 3 and life.median == life.mean == 9001.75 and life.mean_at_least is None
    assert (d.collisions, d.clones, d.fraction) == (3, 3, 1.0) and d.interval == pytest.approx((0.025 ** (1 / 3), 1.0))
    # No record of the total time: T is the latest end.
    assert report.answer.total_time == 9001.75
    assert "  mean life: 9002 yr (95 %: 9002 to 9002; every clone removed)" in text.answer_lines(report.answer)


def test_reading_progress_is_said_after_a_few_seconds_and_then_seldom():
    now, said = [0.0], io.StringIO()
    progress = cli.ReadProgress(clock=lambda: now[0], stream=said)
    for t, read in ((0.0, 10), (2.9, 20), (3.5, 30), (5.0, 40), (13.6, 50), (20.0, 100)):
        now[0] = t
        progress(read, 100)
    progress.done()
    assert said.getvalue() == ("kalventro-report: 30 of 100 folders read, 0:00:04 so far\n"
                               "kalventro-report: 50 of 100 folders read, 0:00:14 so far\n"
                               "kalventro-report: every folder read in 0:00:20; working out the estimates\n")
    quick = io.StringIO()
    fast = cli.ReadProgress(clock=lambda: 1.0, stream=quick)
    fast(100, 100)
    fast.done()
    assert quick.getvalue() == ""
