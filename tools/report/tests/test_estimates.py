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


def test_planet_hill_radius_and_escape_speed_are_physical():
    """Independent facts rather than the table restated (test_planet_table holds the table to
    the C++ one): at the Hill radius the planet's pull equals the Sun's tidal pull across it,
    GM_p / R_H^2 = 3 GM_sun R_H / a^3, for every planet; the mass parameters are the IAU ones
    of the Earth-Moon system (403503 km^3/s^2) and of Jupiter's system (1.26713e8 km^3/s^2),
    so that the Earth's escape speed from 6371 km is sqrt(2 * 403503 / 6371) = 11.255 km/s."""
    for p in PLANETS.values():
        assert p.gm / p.hill ** 2 == pytest.approx(3 * 39.476926421373015 * p.hill / p.a ** 3, rel=1e-12)
    to_km3_s2 = 149597870.7 ** 3 / (365.25 * 86400) ** 2
    assert EARTH.gm * to_km3_s2 == pytest.approx(403503, rel=1e-5)
    assert PLANETS[5].gm * to_km3_s2 == pytest.approx(1.26713e8, rel=1e-5)
    assert EARTH.v_esc / 0.21094952656969873 == pytest.approx(11.255, abs=0.001)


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
    run.passages = run.passages[:-1]   # no collision any more
    out = est.run_outcome(run, ev)
    assert (out.kind, out.end, out.censored) == ("incomplete", 9000.0, True)
    ev.t[-1] = EARTH.total_time
    out = est.run_outcome(run, ev)
    assert (out.kind, out.end, out.censored) == ("survived", EARTH.total_time, True)


def test_ambiguous_last_passage_decided_by_ovalis():
    run, ev, ov = collision_folder()
    run.passages.q_r[-1] = 1.0          # printed "1.0": 0.95 to 1.05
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
    shares = est.collision_shares(run.passages, EARTH)
    assert shares == pytest.approx([8.1664842e-05, 2.8623315e-05, 2.8231499e-05], rel=1e-7)
    # The register's q / R, not ovalis.in's unrounded one, to keep the hand values above.
    ss = est.supersizing(est.passage_set(run.passages, EARTH), EARTH, est.run_outcome(run, ev, ov).end)
    assert ss.passages == 3 and ss.span == 9001.75
    assert ss.expected == pytest.approx(1.3851966e-04, rel=1e-7)
    assert ss.rate == pytest.approx(1.5388081e-08, rel=1e-7)
    # Compound-Poisson floor: sqrt(sum of squared shares) over the time.
    floor = math.sqrt(8.1664842e-05 ** 2 + 2.8623315e-05 ** 2 + 2.8231499e-05 ** 2) / 9001.75
    assert ss.poisson_floor == pytest.approx(floor, rel=1e-6)
    assert ss.interval.low <= max(0.0, ss.rate - 1.959963984540054 * floor)
    assert ss.interval.high >= ss.rate + 1.959963984540054 * floor


def test_supersizing_edge_cases():
    run, _, _ = collision_folder()
    empty = est.passage_set(run.passages[:0], EARTH)
    assert est.supersizing(empty, EARTH, 100.0).rate == 0.0
    assert est.supersizing(empty, EARTH, 100.0).interval is None
    assert est.supersizing(est.passage_set(run.passages, EARTH), EARTH, None).rate is None
    run.passages.v[0] = 1.0   # bound to the planet: strongest focusing, share -> R / R_H
    slow = run.passages[:1]
    assert est.collision_shares(slow, EARTH)[0] == pytest.approx(EARTH.radius / EARTH.hill_at(slow.t[0]))
    run.passages.v[1] = 99.99
    assert any("clamp" in n for n in est.supersizing(est.passage_set(run.passages, EARTH), EARTH, 1.0).notes)


def test_impact_fraction_limits():
    run, _, _ = collision_folder()
    p = run.passages
    p.q_r[0] = EARTH.hill_at(p.t[0]) / EARTH.radius     # a passage at R_H is at the disc's edge
    assert est.impact_fractions(p, EARTH)[0] == pytest.approx(1.0, rel=1e-12)
    # Hand value for the fixture's second passage (q/R 100, V 15, R_H/R 233.63207):
    # (100/233.63207)^2 (1 + 126.66873 / 100 / 223.73331) / 1.0024233 = 0.18379590.
    assert est.impact_fractions(p, EARTH)[1] == pytest.approx(0.18379590, rel=1e-7)
    # Beyond the limit by more than the register's rounding and one step's change of R_H: left out.
    p.q_r[0] += est.hill_tolerance(EARTH) + 0.01
    assert est.supersizing(est.passage_set(p[:1], EARTH), EARTH, 1.0).passages == 0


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
    sc = est.self_check(est.passage_set(run.passages, EARTH), EARTH)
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
    # log-log band: S^exp(+-k), k = z sqrt(Greenwood sum) / |ln S|, by hand:
    #   t=2: k = 1.95996 * 0.133631 / 0.133531 = 1.96142, band 0.38700 to 0.98139
    #   t=5: k = 1.95996 * 0.418330 / 0.798508 = 1.02680, band 0.10758 to 0.75127
    #   t=8: k = 1.95996 * 0.821584 / 1.491655 = 1.07951, band 0.01240 to 0.60242
    # The median's interval runs from the first time the lower band reaches 1/2 (t = 2) to the
    # first time the upper band does (never: 0.602 at the last removal).
    assert km.low == pytest.approx([0.38700, 0.31481, 0.10758, 0.01240], abs=2e-5)
    assert km.high == pytest.approx([0.98139, 0.93090, 0.75127, 0.60242], abs=2e-5)
    assert km.median_ci == (2, None)
    assert (km.n, km.events) == (8, 5)


def test_kaplan_meier_all_censored_and_all_removed():
    km = est.kaplan_meier([4, 6], [False, False])
    assert km.times == [] and km.median is None and km.rmst == 6 and km.rmst_ci == (6, 6)
    km = est.kaplan_meier([1, 2], [True, True])
    assert km.s == [0.5, 0.0] and km.median == 1 and km.rmst == pytest.approx(1.5)
