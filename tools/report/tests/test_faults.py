"""Faults a researcher met: a direct hit printed as q/R = 0.0, error bars that ignored the
clustering of passages, Opik-Wetherill for the starting orbit only, and the small ones (the Hill
filter's tolerance, two passage sets, unclipped fractions, removals that compete, a slow
Kaplan-Meier)."""
import math
import pathlib
import shutil
import time

import numpy as np
import pytest

from kalventro_report import api
from kalventro_report import estimates as est
from kalventro_report import reader
from kalventro_report.estimates.exact_moid import moid_planet_frame
from kalventro_report.planets import GM_SUN, PLANETS

FIX = pathlib.Path(__file__).parent / "fixtures"
EARTH = PLANETS[3]


def zero_hit_folder(tmp_path, ovalis_q=None):
    """The collision fixture with its last passage printed as q/R = 0.0; ovalis.in holds
    `ovalis_q` for it, or is left out when None."""
    folder = tmp_path / "hit"
    shutil.copytree(FIX / "collision", folder)
    reg = (folder / "encuentros.txt").read_bytes().decode("latin-1").split("\n")
    reg[14] = reg[14][:12] + f"{0.0:8.1f}" + reg[14][20:]
    (folder / "encuentros.txt").write_bytes("\n".join(reg).encode("latin-1"))
    if ovalis_q is None:
        (folder / "ovalis.in").unlink()
    else:
        lines = (folder / "ovalis.in").read_text().split("\n")
        lines[2] = f"  {ovalis_q}  3.10668607"
        (folder / "ovalis.in").write_text("\n".join(lines))
    return folder


@pytest.mark.parametrize("ovalis_q", [None, "0.0123456789"])
def test_direct_hit_printed_as_zero(tmp_path, ovalis_q):
    """Before: ZeroDivisionError in v_inf^2 = V^2 - 2 GM / q. After: ovalis.in's q when it holds
    the passage, else the middle of [0, 0.05) R with a note; the share stays between its values
    at the interval's ends, R / R_H at most."""
    rep = api.load_run(zero_hit_folder(tmp_path, ovalis_q))
    tr = rep.this_run
    assert tr.outcome == "collided"
    ps = tr.passage_set
    if ovalis_q is None:
        assert ps.q_r[-1] == 0.025 and any("0.0" in n and "0.025" in n for n in ps.notes)
        lo = est.collision_shares(ps.passages[2:], EARTH, np.array([0.05]))[0]
        hi = EARTH.radius / EARTH.hill_at(ps.passages.t[2])
        assert lo <= ps.shares[-1] <= hi * (1 + 1e-12)
    else:
        assert ps.q_r[-1] == 0.0123456789 and not ps.notes
    assert math.isfinite(tr.supersizing.rate) and tr.self_check.n == 3
    assert all(np.isfinite(tr.fractions))


def test_speed_at_infinity_never_divides_by_zero():
    w2 = est.v_inf2(np.array([0.0, 1.0]), np.array([20.0, 20.0]), EARTH)
    assert w2[0] == 0.0 and w2[1] == pytest.approx((20 * 0.21094952656969873) ** 2 - 2 * EARTH.gm / EARTH.radius)


def clustered_study(rng, clones=32, span=1e6, clusters=3.0, size=40.0, share=6e-5):
    """Clones whose passages come in clusters (a MOID that stays small for a while): a Poisson
    number of clusters at random times, each a geometric number of passages within 2000 yr."""
    sets, spans = [], []
    for _ in range(clones):
        n_cl = rng.poisson(clusters)
        t = np.concatenate([rng.uniform(0, span) + rng.uniform(0, 2000, rng.geometric(1 / size))
                            for _ in range(n_cl)] or [np.zeros(0)])
        t = np.sort(np.minimum(t, span))
        p = reader.Passages(line=np.arange(len(t)), t=t, q_r=np.full(len(t), 100.0), v=np.full(len(t), 10.0),
                            planet=np.full(len(t), 3))
        sets.append(est.PassageSet(p, p.q_r, rng.exponential(share, len(t)), []))
        spans.append(span)
    return sets, spans


def test_bootstrap_interval_covers_clustered_truth():
    """Passages in clusters: the rate's true value is clusters * size * share / span. Over 60
    simulated studies the bootstrap-over-clones interval holds it about 95 % of the time (at
    least 85 %), while rate +- 1.96 rate / sqrt(N), the old error bar, holds it far less often
    (it is several times too narrow)."""
    rng = np.random.default_rng(7)
    truth = 3.0 * 40.0 * 6e-5 / 1e6
    held = old_held = 0
    ratios = []
    for _ in range(60):
        sets, spans = clustered_study(rng)
        ss = est.pooled_supersizing(sets, spans, EARTH)
        held += ss.interval.low <= truth <= ss.interval.high
        err = ss.rate / math.sqrt(ss.passages)
        old_held += ss.rate - 1.96 * err <= truth <= ss.rate + 1.96 * err
        ratios.append((ss.interval.high - ss.interval.low) / (2 * 1.96 * err))
    assert held >= 51
    assert old_held <= 30
    assert np.median(ratios) > 3


def test_single_run_block_bootstrap_and_its_floor():
    """One run: the block bootstrap over time is wider than the compound-Poisson interval for
    clustered passages, and falls back to that floor when passages are spread evenly (every
    block the same)."""
    rng = np.random.default_rng(3)
    sets, spans = clustered_study(rng, clones=1, clusters=6)
    ss = est.supersizing(sets[0], EARTH, spans[0])
    assert ss.interval.high - ss.rate > 2 * 1.96 * ss.poisson_floor
    t = (np.arange(2000) + 0.5) * 500.0
    p = reader.Passages(line=np.arange(2000), t=t, q_r=np.full(2000, 100.0), v=np.full(2000, 10.0))
    even = est.supersizing(est.PassageSet(p, p.q_r, np.full(2000, 5e-5), []), EARTH, 1e6)
    half = 1.959963984540054 * even.poisson_floor
    assert (even.interval.low, even.interval.high) == pytest.approx((even.rate - half, even.rate + half), rel=1e-12)


def test_vectorised_opik_matches_the_quadrature():
    """The path average's Gauss-Chebyshev rates against opik_rate's adaptive quadrature, on
    Earth-, Mars- and Jupiter-crossers with focusing on and off."""
    rng = np.random.default_rng(11)
    for planet in (PLANETS[3], PLANETS[4], PLANETS[5]):
        a = rng.uniform(0.7, 2.5, 12) * planet.a
        e = rng.uniform(0.3, 0.8, 12)
        inc = np.radians(rng.uniform(2, 40, 12))
        for radius, gm in ((planet.radius, planet.gm), (planet.hill, planet.gm), (planet.radius, 0.0)):
            vec = est.opik_rates(a, e, inc, planet.a, planet.e, radius, gm)
            ref = [est.opik_rate_adaptive(*x, planet.a, planet.e, radius, gm) for x in zip(a, e, inc)]
            assert vec == pytest.approx(ref, rel=1e-7, abs=1e-30)


def evolution(rows):
    cols = np.array(rows, dtype=float).T
    return reader.Evolution(*cols[:7], cols[7].astype(int), [])


def test_path_average_weights_each_orbit_by_its_time():
    """Constant orbit: the path average is the starting value. Two orbits, the second for three
    output intervals of four: the average weighs them 1 : 3."""
    one = [0, 1.3, 0.3, 5.0, 0.0, 127.6, 0.0017, 3]
    two = [0, 1.6, 0.45, 12.0, 0.0, 127.6, 0.02, 3]
    start = est.opik({"a": 1.3, "e": 0.3, "i": 5.0, "node": 0.0}, EARTH)
    ev = evolution([[500.0 * k] + one[1:] for k in range(4)])
    path = est.path_opik(ev, EARTH, end=2000.0)
    assert path.span == 2000.0 and path.rate == pytest.approx(start.rate, rel=1e-4)
    assert path.hill_rate == pytest.approx(start.hill_rate, rel=1e-4)
    assert path.moid_below_hill == 1.0
    ev = evolution([[0.0] + one[1:]] + [[500.0 * k] + two[1:] for k in range(1, 4)])
    other = est.opik({"a": 1.6, "e": 0.45, "i": 12.0, "node": 0.0}, EARTH)
    path = est.path_opik(ev, EARTH, end=2000.0)
    assert path.rate == pytest.approx(0.25 * start.rate + 0.75 * other.rate, rel=1e-4)
    assert path.moid_below_hill == 0.25


def brute_moid(a, e, inc, argper, node, planet, n=4000):
    """Minimum distance between the two ellipses by dense sampling and local refinement."""
    def points(a_, e_, f):
        r = a_ * (1 - e_ * e_) / (1 + e_ * np.cos(f))
        return r * np.cos(f), r * np.sin(f)
    f = np.linspace(0, 2 * np.pi, n, endpoint=False)
    px, py = points(planet.a, planet.e, f)
    planet_pts = np.stack([px, py, 0 * px], axis=1)
    best = np.inf
    for width in (np.pi, 0.01, 0.0002):
        centre = 0.0 if width == np.pi else best_f
        g = centre + np.linspace(-width, width, n)
        x, y = points(a, e, g)
        u = g + argper
        r = np.hypot(x, y)
        pos = np.stack([r * (np.cos(node) * np.cos(u) - np.sin(node) * np.sin(u) * np.cos(inc)),
                        r * (np.sin(node) * np.cos(u) + np.cos(node) * np.sin(u) * np.cos(inc)),
                        r * np.sin(u) * np.sin(inc)], axis=1)
        d = np.sqrt(((pos[:, None, :] - planet_pts[None, ::4, :]) ** 2).sum(axis=2)).min(axis=1)
        k = int(np.argmin(d))
        best, best_f = d[k], g[k]
    return best


def test_linear_moid_against_the_real_one():
    """The tangent-line MOID of the uniform-angle fraction against (a) the simulator's MOID of
    the quiet fixture's Earth-crosser (header 0.00173289189 AU, computed with the planet's real
    eccentric, inclined orbit) and (b) the smallest distance between the two ellipses found by
    dense sampling, on orbits whose MOID is below 0.03 AU."""
    inc, node, argper = est.planet_frame_angles(5.0, 0.0, 127.6, EARTH)
    assert est.linear_moid(1.3, 0.3, inc, argper, node, EARTH) == pytest.approx(0.00173289189, rel=0.03)
    rng = np.random.default_rng(5)
    checked = 0
    while checked < 6:
        a, e, inc = rng.uniform(1.1, 2.0), rng.uniform(0.2, 0.6), np.radians(rng.uniform(3, 30))
        argper, node = rng.uniform(0, 2 * np.pi, 2)
        lin = float(est.linear_moid(a, e, inc, argper, node, EARTH))
        if not 0.002 < lin < 0.03:
            continue
        checked += 1
        assert brute_moid(a, e, inc, argper, node, EARTH) == pytest.approx(lin, rel=0.05, abs=2e-4)


def test_uniform_fraction_is_the_share_of_random_angles():
    """The grid fraction against random (argper, node) pairs through the same (exact) MOID."""
    rng = np.random.default_rng(2)
    inc = np.radians(5.0)
    grid = est.moid_uniform_fraction(np.array([1.3]), np.array([0.3]), np.array([inc]), EARTH, EARTH.hill)[0]
    w, n = rng.uniform(0, 2 * np.pi, (2, 20000))
    mc = float(np.mean(moid_planet_frame(1.3, 0.3, inc, w, n, EARTH) < EARTH.hill))
    assert grid == pytest.approx(mc, abs=0.01) and 0.02 < grid < 0.5


def test_hill_filter_allows_one_steps_change_of_the_radius():
    """The simulator tests q against R_H at the planet's distance at the kick, the line carries
    the passage's time: R_H moves by R_H e n dt, about 0.49 R for the Earth, within one step."""
    tol = est.hill_tolerance(EARTH)
    # The largest change of R_H over one 0.02-yr step along a year of the Earth's orbit.
    t = np.arange(0.0, 1.0, 0.001)
    moved = np.max(np.abs(EARTH.hill_at(t + EARTH.step) - EARTH.hill_at(t))) / EARTH.radius
    assert 0.45 < moved <= tol - 0.05 < 1.01 * moved
    t = np.array([100.0, 100.0, 100.0])
    rh = EARTH.hill_at(100.0) / EARTH.radius
    p = reader.Passages(line=np.arange(3), t=t, q_r=np.array([rh + 0.3, rh + tol - 0.01, rh + tol + 0.01]),
                        v=np.full(3, 10.0))
    assert est.inside_hill(p, EARTH).tolist() == [True, True, False]


def test_self_check_and_supersizing_read_one_passage_set(tmp_path):
    """Before: 57340 passages in the self-check, 57327 in super-sizing. Now both read the
    same set, and a fraction just beyond 1 (recorded just beyond R_H) is clipped to 1."""
    folder = tmp_path / "run"
    shutil.copytree(FIX / "collision", folder)
    rep = api.load_run(folder)
    assert rep.this_run.self_check.n == rep.this_run.supersizing.passages
    ps = rep.this_run.passage_set
    ps.q_r[0] = EARTH.hill_at(ps.passages.t[0]) / EARTH.radius + 0.3
    assert est.impact_fractions(ps.passages, EARTH, ps.q_r)[0] > 1
    assert est.self_check(ps, EARTH).fractions[0] == 1.0


def test_cumulative_incidence_with_competing_removals():
    """Four runs: collided at 1, fell into the Sun at 2, stopped at 3, collided at 4; tau = 4.
    Kaplan-Meier: S = 3/4 after 1, 1/2 after 2, 0 after 4. Collisions: 1 * 1/4 + 1/2 * 1/1 = 3/4;
    the Sun: 3/4 * 1/3 = 1/4; together 1 - S(4). Counting 2 of 4 collided would say 1/2."""
    times, kinds = [1, 2, 3, 4], ["collided", "sun", None, "collided"]
    col = est.cumulative_incidence(times, kinds, 4.0, "collided")
    sun = est.cumulative_incidence(times, kinds, 4.0, "sun")
    assert col.value == pytest.approx(0.75) and sun.value == pytest.approx(0.25)
    assert col.interval[0] < 0.75 < col.interval[1] <= 1
    # Without early stops it is the plain fraction with Wilson's interval.
    plain = est.cumulative_incidence([1, 2, 4, 4], ["collided", "sun", None, None], 4.0, "collided")
    assert plain.value == 0.25 and plain.interval == pytest.approx((0.0456, 0.6993), abs=1e-4)


def test_restricted_mean_interval_stays_within_the_horizon():
    km = est.kaplan_meier([10, 100, 100, 100], [True, False, False, False], tau=100)
    assert 0 <= km.rmst_ci[0] and km.rmst_ci[1] <= 100


def km_reference(times, removed):
    """The product-limit estimate the plain way: for each removal time, count who is at risk."""
    t, d = np.asarray(times, float), np.asarray(removed, bool)
    out = []
    s = 1.0
    for u in np.unique(t[d]):
        n, k = (t >= u).sum(), (d & (t == u)).sum()
        s *= 1 - k / n
        out.append(s)
    return out


def test_kaplan_meier_is_n_log_n():
    """Before: 8000 removals took 4.9 s (at-risk counts by a scan per time). Now sorting: 100 000
    runs well under a second, and the same curve as the plain count on a small sample."""
    rng = np.random.default_rng(1)
    t = np.round(rng.exponential(1e5, 2000))
    d = rng.uniform(size=2000) < 0.7
    assert est.kaplan_meier(t, d).s == pytest.approx(km_reference(t, d), rel=1e-12)
    t = rng.exponential(1e5, 100000)
    d = rng.uniform(size=100000) < 0.9
    start = time.perf_counter()
    km = est.kaplan_meier(t, d, tau=1e6)
    elapsed = time.perf_counter() - start
    print(f"\nKaplan-Meier of 100000 runs ({km.events} removals): {elapsed:.3f} s")
    assert elapsed < 2.0


@pytest.mark.parametrize("a,e,why", [("-1.", "0.3", "not an ellipse"), ("2.E+154", "0.3", None),
                                      ("1.E+300", "0.5", None), ("1.3", "1.2", "not an ellipse"),
                                      ("1.3", "0.3", None)])
def test_orbits_that_give_no_estimate(tmp_path, a, e, why):
    """a = -1 (typed; the simulator runs it) raised ValueError, a above 1e154 OverflowError in
    a^2 e^2. Now such a header gives a line saying why, or (a huge but finite ellipse) a rate
    of 0: it never meets the planet."""
    folder = tmp_path / "odd"
    shutil.copytree(FIX / "collision", folder)
    reg = (folder / "encuentros.txt").read_bytes().decode("latin-1").split("\n")
    # The simulator's free-form reals, as a typed a = -1 or 2e154 prints them.
    reg[2], reg[3] = f" a (ua)     :  {a}", f" e          :  {e}"
    if a == "1.3":   # in the Earth's own plane: finite, the target's height bounds the density
        reg[4], reg[5] = " i          :  0.0001213", " long. nodo :  27.6464539"
    (folder / "encuentros.txt").write_bytes("\n".join(reg).encode("latin-1"))
    (folder / "evolorb.txt").unlink()
    tr = api.load_run(folder).this_run
    assert tr.supersizing.passages == 3
    if why:
        assert tr.opik is None and why in tr.opik_problem
    elif a == "1.3":
        assert tr.opik_problem is None and 0 < tr.opik.rate < 1e-3
    else:
        assert tr.opik_problem is None and tr.opik.rate == 0.0


def test_opik_huge_orbit_directly():
    assert est.opik_rate(1e300, 0.5, 0.1, 1.0, 0.0167, 1e-4) == 0.0
    assert est.opik_rates(np.array([1e300]), np.array([0.5]), np.array([0.1]), 1.0, 0.0167, 1e-4)[0] == 0.0
    with pytest.raises(ValueError):
        est.opik_rate(-1.0, 0.3, 0.1, 1.0, 0.0167, 1e-4)
    assert GM_SUN > 0
