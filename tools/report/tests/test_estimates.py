"""Outcomes, super-sizing, the self-check and Kaplan-Meier against hand-worked values."""
import math
import pathlib

import numpy as np
import pytest
from scipy import optimize, stats

from kalventro_report import estimates as est
from kalventro_report import reader
from kalventro_report.planets import PLANETS

FIX = pathlib.Path(__file__).parent / "fixtures"
EARTH = PLANETS[3]


def collision_folder():
    reg = reader.read_register(FIX / "collision" / "encuentros.txt")
    return (reg.runs[0], reader.read_evolution(FIX / "collision" / "evolorb.txt"),
            reader.read_ovalis(FIX / "collision" / "ovalis.in"))


def test_planet_constants():
    # The Earth's Hill radius is about 0.0100451 AU, Jupiter's about 0.355313 AU.
    assert EARTH.hill == pytest.approx(0.0100451, rel=1e-4)
    assert PLANETS[5].hill == pytest.approx(0.355313, rel=1e-4)
    assert EARTH.radius == 6371 * 6.6845871222684464e-09
    assert EARTH.mean_anom == 215.0034486


def test_outcomes_of_the_register_runs():
    reg = reader.read_register(FIX / "several" / "encuentros.txt")
    kinds = [est.run_outcome(r) for r in reg.runs]
    assert [k.kind for k in kinds] == ["survived", "collided", "sun", "ejected", "survived"]
    assert kinds[1].end == 9001.75 and not kinds[1].censored
    # Without evolorb.txt the time of a fall into the Sun is not known.
    assert kinds[2].end is None and kinds[2].notes


def test_collision_run_with_its_files():
    run, ev, ov = collision_folder()
    assert est.evolution_matches(run, ev) and est.ovalis_matches(run, ov)
    out = est.run_outcome(run, ev, ov)
    assert (out.kind, out.end, out.censored, out.notes) == ("collided", 9001.75, False, [])


def test_removal_bracketed_by_the_evolution_file():
    run, ev, _ = collision_folder()
    run.events.append("sun")
    out = est.run_outcome(run, ev)
    # Last evolution line at 9000 yr, the next output would have been at 9500 yr.
    assert (out.kind, out.bracket, out.end) == ("sun", (9000.0, 9500.0), 9250.0)


def test_survival_to_the_end_and_a_stopped_run():
    run, ev, _ = collision_folder()
    run.passages.pop()   # no collision any more
    out = est.run_outcome(run, ev)
    assert (out.kind, out.end, out.censored) == ("incomplete", 9000.0, True)
    ev.t[-1] = EARTH.tfin
    out = est.run_outcome(run, ev)
    assert (out.kind, out.end, out.censored) == ("survived", EARTH.tfin, True)


def test_ambiguous_last_passage_decided_by_ovalis():
    run, ev, ov = collision_folder()
    run.passages[-1].q_r = 1.0          # printed "1.0": 0.95 to 1.05
    assert est.run_outcome(run, ev, None).kind == "incomplete"
    ov.q_r[-1] = 0.98
    assert est.run_outcome(run, ev, ov).kind == "collided"


def test_planet_distance_sets_the_recording_limit():
    # Kepler's equation for the Earth at time 0 solved by bisection, independently of the code's
    # Newton iteration; one orbital period later the distance repeats.
    m = math.radians(215.0034486)
    e_anom = optimize.brentq(lambda x: x - EARTH.e * math.sin(x) - m, 0, 2 * math.pi, xtol=1e-15)
    assert EARTH.distance(0.0) == pytest.approx(EARTH.a * (1 - EARTH.e * math.cos(e_anom)), rel=1e-13)
    period = 2 * math.pi / math.sqrt((1 + EARTH.mass) * 39.476926421373015 / EARTH.a ** 3)
    assert EARTH.distance(3400.25 + period) == pytest.approx(EARTH.distance(3400.25), rel=1e-10)
    assert EARTH.hill_at(0.0) == pytest.approx(EARTH.hill * EARTH.distance(0.0) / EARTH.a, rel=1e-15)


def test_supersizing_three_passages_hand_worked():
    """Worked by hand for the Earth (GM = 1.2002693562e-4 AU^3/yr^2, R = 4.2587504556e-5 AU,
    v_esc(R)^2 = 2 GM / R = 126.66873 (km/s)^2). The recording limit R_H follows the Earth's
    distance from the Sun at the passage (0.98637389, 0.99055045, 1.00984545 AU at the three
    times), so R_H / R = 232.64698, 233.63207, 238.18300.
    v_inf^2 = V^2 - v_esc^2 / (q/R); share = (R/R_H)^2 (1 + v_esc^2 / v_inf^2) / (1 + v_esc^2 (R/R_H) / v_inf^2)
      q/R 10,  V 7.00: v_inf^2 = 36.333127, 4.4863151 / 1.0149854 -> 8.1664842e-05
      q/R 100, V 15.00: v_inf^2 = 223.73331, 1.5661594 / 1.0024233 -> 2.8623315e-05
      q/R 0.6, V 20.50: v_inf^2 = 209.13545, 1.6056779 / 1.0025429 -> 2.8231499e-05
    sum 1.3851966e-04 expected collisions over 9001.75 yr: 1.5388081e-08 per year."""
    run, ev, ov = collision_folder()
    shares = [est.collision_fraction(p, EARTH) for p in run.passages]
    assert shares == pytest.approx([8.1664842e-05, 2.8623315e-05, 2.8231499e-05], rel=1e-7)
    ss = est.supersizing(run.passages, EARTH, est.run_outcome(run, ev, ov).end)
    assert ss.passages == 3 and ss.span == 9001.75
    assert ss.expected == pytest.approx(1.3851966e-04, rel=1e-7)
    assert ss.rate == pytest.approx(1.5388081e-08, rel=1e-7)
    assert ss.rate_err == pytest.approx(1.5388081e-08 / math.sqrt(3), rel=1e-7)


def test_supersizing_edge_cases():
    run, _, _ = collision_folder()
    assert est.supersizing([], EARTH, 100.0).rate == 0.0
    assert est.supersizing([], EARTH, 100.0).rate_err is None
    assert est.supersizing(run.passages, EARTH, None).rate is None
    slow = run.passages[0]
    slow.v = 1.0              # bound to the planet: strongest focusing, share -> R / R_H
    assert est.collision_fraction(slow, EARTH) == pytest.approx(EARTH.radius / EARTH.hill_at(slow.t))
    run.passages[1].v = 99.99
    assert any("clamp" in n for n in est.supersizing(run.passages, EARTH, 1.0).notes)


def test_impact_fraction_limits():
    run, _, _ = collision_folder()
    p = run.passages[0]
    p.q_r = EARTH.hill_at(p.t) / EARTH.radius     # a passage at R_H is at the disc's edge
    assert est.impact_fraction(p, EARTH) == pytest.approx(1.0, rel=1e-12)
    # Hand value for the fixture's second passage (q/R 100, V 15, R_H/R 233.63207):
    # (100/233.63207)^2 (1 + 126.66873 / 100 / 223.73331) / 1.0024233 = 0.18379590.
    assert est.impact_fraction(run.passages[1], EARTH) == pytest.approx(0.18379590, rel=1e-7)
    # Beyond the limit by more than the register's rounding: left out.
    p.q_r += 0.1
    assert est.supersizing([p], EARTH, 1.0).passages == 0


@pytest.mark.parametrize("n,seed,law", [(25, 1, "uniform"), (200, 2, "uniform"), (60, 3, "beta")])
def test_ks_against_scipy(n, seed, law):
    rng = np.random.default_rng(seed)
    x = rng.uniform(size=n) if law == "uniform" else rng.beta(0.7, 1.0, size=n)
    d, p = est.ks_uniform(x)
    ref = stats.kstest(x, "uniform")
    assert d == pytest.approx(ref.statistic, abs=1e-15)
    assert p == pytest.approx(ref.pvalue, rel=1e-9)


def test_self_check_skips_small_samples():
    run, _, _ = collision_folder()
    sc = est.self_check(run.passages, EARTH)
    assert sc.n == 3 and sc.statistic is None and len(sc.fractions) == 3


def test_kaplan_meier_hand_computed():
    """Eight runs: removed at 2, 3, 5, 5, 8; censored at 3, 7, 10 (yr).
    t=2: 8 at risk, 1 removed, S = 7/8 = 0.875
    t=3: 7 at risk (the run censored at 3 still counts), 1 removed, S = 0.875 * 6/7 = 0.75
    t=5: 5 at risk, 2 removed, S = 0.75 * 3/5 = 0.45
    t=8: 2 at risk, 1 removed, S = 0.45 * 1/2 = 0.225
    Greenwood at 5: 0.45 * sqrt(1/56 + 1/42 + 2/15) = 0.45 * sqrt(0.175) = 0.18824850
    median: first S <= 1/2 -> 5.
    restricted mean to 10: 2*1 + 1*0.875 + 2*0.75 + 3*0.45 + 2*0.225 = 6.175
    its variance: areas after each removal time 4.175, 3.3, 1.8, 0.45:
      4.175^2/56 + 3.3^2/42 + 1.8^2*2/15 + 0.45^2/2 = 1.10379677, sd 1.05061733."""
    times = [2, 3, 3, 5, 5, 7, 8, 10]
    removed = [True, True, False, True, True, False, True, False]
    km = est.kaplan_meier(times, removed)
    assert km.times == [2, 3, 5, 8]
    assert km.at_risk == [8, 7, 5, 2] and km.removed == [1, 1, 2, 1]
    assert km.s == pytest.approx([0.875, 0.75, 0.45, 0.225], rel=1e-15)
    assert km.se[2] == pytest.approx(0.18824850, rel=1e-7)
    assert km.median == 5
    assert km.tau == 10 and km.rmst == pytest.approx(6.175, rel=1e-14)
    half = 1.959963984540054 * 1.05061733
    assert km.rmst_ci == pytest.approx((6.175 - half, 6.175 + half), rel=1e-7)
    assert (km.n, km.events) == (8, 5)


def test_kaplan_meier_all_censored_and_all_removed():
    km = est.kaplan_meier([4, 6], [False, False])
    assert km.times == [] and km.median is None and km.rmst == 6 and km.rmst_ci == (6, 6)
    km = est.kaplan_meier([1, 2], [True, True])
    assert km.s == [0.5, 0.0] and km.median == 1 and km.rmst == pytest.approx(1.5)
