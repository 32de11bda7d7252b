"""The exact MOID against JPL's MOIDs of real asteroids, analytic cases (coplanar circles, an
orbit through the other's node), and an independent minimisation over both true anomalies on
hard orbits (nearly coplanar, nearly tangent)."""
import csv
import dataclasses
import math
import pathlib

import numpy as np
import pytest
from scipy.optimize import minimize

from kalventro_report.estimates.exact_moid import moid_ecliptic, moid_planet_frame
from kalventro_report.planets import PLANETS

EARTH = PLANETS[3]
# 22 near-Earth asteroids with JPL's elements (J2000 ecliptic) and JPL's Earth MOIDs, every
# number as JPL published it (a copy of the project's shared table of real orbits).
REAL = pathlib.Path(__file__).resolve().parent / "fixtures" / "real-neas.tsv"


def real_orbits():
    with open(REAL, newline="") as f:
        return list(csv.DictReader(f, delimiter="\t"))


def test_real_asteroids_agree_with_jpl_within_the_earth_orbits_difference():
    """JPL's MOIDs take the Earth's own orbit at each object's epoch, the program's Earth row is
    the Earth-Moon barycentre's at JD 2451400.5: that difference moves the MOID by up to about
    6e-4 AU for these objects (the table's README), and no more separates the two."""
    rows = real_orbits()
    assert len(rows) == 22
    cols = {k: np.array([float(r[k]) for r in rows]) for k in ("a_au", "e", "i_deg", "node_deg", "argper_deg",
                                                                "jpl_earth_moid_au")}
    ours = moid_ecliptic(cols["a_au"], cols["e"], cols["i_deg"], cols["node_deg"], cols["argper_deg"], EARTH)
    diff = np.abs(ours - cols["jpl_earth_moid_au"])
    print(f"\n|ours - JPL| over {len(rows)} orbits: max {diff.max():.2e} AU, median {np.median(diff):.2e} AU")
    assert diff.max() < 7e-4, [(r["designation"], d) for r, d in zip(rows, diff) if d >= 7e-4]
    named = {r["designation"].split(" (")[0]: m for r, m in zip(rows, ours)}
    # The values the tangent-line approximation missed (0.0231, 0.0285 and 2.3e-4 AU).
    assert named["25143 Itokawa"] == pytest.approx(0.01296, abs=5e-5)
    assert named["65803 Didymos"] == pytest.approx(0.04032, abs=5e-5)
    assert named["(2021 UA1)"] == pytest.approx(8.9e-5, abs=5e-6)
    # Apophis: the dialogue's sampled grid prints 0.000475 AU with the same Earth orbit.
    assert named["99942 Apophis"] == pytest.approx(1.39e-4, abs=2e-6)


def test_coplanar_circles_are_their_radii_apart():
    circle = dataclasses.replace(EARTH, e=0.0, i=0.0)
    a = np.array([0.3, 0.9, 1.0, 1.7, 30.0])
    moid = moid_planet_frame(a, 0.0, 0.0, np.array([0.0, 1.0, 2.0, 3.0, 4.0]), 0.5, circle)
    np.testing.assert_allclose(moid, np.abs(a - circle.a), rtol=0, atol=1e-12)


@pytest.mark.parametrize("planet", [PLANETS[1], PLANETS[3], PLANETS[5]])
@pytest.mark.parametrize("inc_deg", [0.001, 3.0, 40.0, 170.0])
def test_an_orbit_through_the_planets_orbit_at_its_node_has_moid_zero(planet, inc_deg):
    """The asteroid's perihelion on the line of nodes, at the planet orbit's distance there."""
    theta = np.array([0.3, 2.0, 4.5])   # node's longitude from the planet's perihelion (rad)
    r_p = planet.a * (1 - planet.e ** 2) / (1 + planet.e * np.cos(theta))
    e = 0.4
    moid = moid_planet_frame(r_p / (1 - e), e, math.radians(inc_deg), 0.0, theta, planet)
    assert np.all(moid < 1e-10), moid


def reference_moid(a, e, inc, argper, node, planet, n=720):
    """Independent: the squared distance over both true anomalies on an n x n grid, then
    scipy's minimiser from the six best grid points; a frame built here from the elements."""
    def frame(i, o, w):
        p = np.array([math.cos(w) * math.cos(o) - math.sin(w) * math.sin(o) * math.cos(i),
                      math.cos(w) * math.sin(o) + math.sin(w) * math.cos(o) * math.cos(i), math.sin(w) * math.sin(i)])
        q = np.array([-math.sin(w) * math.cos(o) - math.cos(w) * math.sin(o) * math.cos(i),
                      -math.sin(w) * math.sin(o) + math.cos(w) * math.cos(o) * math.cos(i), math.cos(w) * math.sin(i)])
        return p, q

    pa, qa = frame(inc, node, argper)

    def ast(f):
        r = a * (1 - e * e) / (1 + e * np.cos(f))
        return (r * np.cos(f))[..., None] * pa + (r * np.sin(f))[..., None] * qa

    def pla(g):
        r = planet.a * (1 - planet.e ** 2) / (1 + planet.e * np.cos(g))
        return np.stack([r * np.cos(g), r * np.sin(g), 0 * g], axis=-1)

    f = np.linspace(0, 2 * np.pi, n, endpoint=False)
    xa, xp = ast(f), pla(f)
    d2 = ((xa[:, None, :] - xp[None, :, :]) ** 2).sum(axis=-1)
    best = np.inf
    for k in np.argsort(d2, axis=None)[:6]:
        i, j = np.unravel_index(k, d2.shape)
        res = minimize(lambda x: float(((ast(x[0]) - pla(x[1])) ** 2).sum()), [f[i], f[j]], method="Nelder-Mead",
                       options={"xatol": 1e-10, "fatol": 1e-20, "maxiter": 2000})
        best = min(best, res.fun, d2[i, j])
    return math.sqrt(best)


def hard_orbits():
    """Random Earth-crossers and near-misses, nearly coplanar ones, and nearly tangent ones
    (perihelion or aphelion within 1e-3 AU of the Earth's orbit)."""
    rng = np.random.default_rng(34)
    out = []
    for _ in range(8):
        out.append((rng.uniform(0.7, 2.5), rng.uniform(0.05, 0.8), math.radians(rng.uniform(0, 40)),
                    rng.uniform(0, 2 * np.pi), rng.uniform(0, 2 * np.pi)))
    for inc in (0.0, 1e-4, 0.01, 0.3):
        out.append((1.3, 0.3, math.radians(inc), rng.uniform(0, 2 * np.pi), rng.uniform(0, 2 * np.pi)))
    for dq in (1e-3, -1e-3, 2e-4):
        for turn in (0.0, 0.037):   # the touching point on a grid point of the search, or between
            # The perihelion by the Earth's aphelion, the aphelion by its perihelion.
            out.append(((EARTH.a * (1 + EARTH.e) + dq) / 0.8, 0.2, math.radians(2.0), turn, math.pi))
            out.append(((EARTH.a * (1 - EARTH.e) + dq) / 1.4, 0.4, math.radians(0.5), math.pi + turn, 0.0))
    return out


@pytest.mark.parametrize("orbit", hard_orbits())
def test_exact_moid_is_the_smallest_distance_over_both_anomalies(orbit):
    a, e, inc, argper, node = orbit
    ours = float(moid_planet_frame(a, e, inc, argper, node, EARTH))
    ref = reference_moid(a, e, inc, argper, node, EARTH)
    assert ours == pytest.approx(ref, abs=1e-9)


def test_exact_moid_broadcasts_like_its_arguments():
    a = np.array([[1.1], [1.3]])
    w = np.linspace(0, 6, 5)
    moid = moid_planet_frame(a, 0.3, 0.1, w, 0.2, EARTH)
    assert moid.shape == (2, 5)
    assert moid[1, 3] == moid_planet_frame(1.3, 0.3, 0.1, w[3], 0.2, EARTH)
    assert moid_planet_frame(np.zeros(0), 0.3, 0.1, 0.0, 0.0, EARTH).shape == (0,)
