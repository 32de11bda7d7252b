"""The estimates' fast forms against the slow ones they replace: the starting orbit's fixed
quadrature rule against the adaptive one, the three targets' rates worked out together against
each alone, and the MOID's uniform-angle fraction, settled by bounds, against the exact MOID on
the whole grid."""
import math

import numpy as np
import pytest

from kalventro_report import estimates as est
from kalventro_report.estimates.exact_moid import moid_planet_frame
from kalventro_report.planets import PLANETS


def start_orbits():
    """Crossers of Venus, the Earth, Mars and Jupiter, random and hard: perihelion or aphelion
    1e-3 or 1e-4 AU from the planet's, inclinations down to 0.05 deg."""
    rng = np.random.default_rng(5)
    for planet in (PLANETS[2], PLANETS[3], PLANETS[4], PLANETS[5]):
        q_p, big_q_p = planet.a * (1 - planet.e), planet.a * (1 + planet.e)
        for _ in range(6):
            yield planet, rng.uniform(0.6, 3) * planet.a, rng.uniform(0.05, 0.9), math.radians(rng.uniform(0.05, 60))
        for dq in (1e-4, -1e-4, 1e-3, -1e-3):
            yield planet, (q_p + dq) / 0.7, 0.3, math.radians(5.0)
            yield planet, (big_q_p + dq) / 1.3, 0.3, math.radians(5.0)
        for inc in (0.05, 0.2, 1.0):
            yield planet, 1.3 * planet.a, 0.3, math.radians(inc)


def test_start_rule_matches_the_adaptive_quadrature():
    worst = 0.0
    for planet, a, e, inc in start_orbits():
        for radius, gm in ((planet.radius, planet.gm), (planet.hill, planet.gm), (planet.radius, 0.0)):
            ref = est.opik_rate_adaptive(a, e, inc, planet.a, planet.e, radius, gm)
            fixed = est.opik_rate(a, e, inc, planet.a, planet.e, radius, gm)
            assert fixed == pytest.approx(ref, rel=1e-5, abs=1e-30)
            worst = max(worst, abs(fixed / ref - 1) if ref else 0.0)
    print(f"\nlargest relative departure {worst:.2e}")


def test_targets_together_equal_each_alone():
    rng = np.random.default_rng(2)
    planet = PLANETS[3]
    a, e, inc = rng.uniform(0.8, 2.5, 50), rng.uniform(0.1, 0.8, 50), np.radians(rng.uniform(0, 30, 50))
    targets = ((planet.radius, planet.gm), (planet.radius, 0.0), (planet.hill, planet.gm))
    together = est.opik_rates_for(a, e, inc, planet.a, planet.e, targets)
    for (radius, gm), rates in zip(targets, together):
        assert np.array_equal(rates, est.opik_rates(a, e, inc, planet.a, planet.e, radius, gm))


@pytest.mark.parametrize("number", [1, 3, 4, 5])
def test_uniform_fraction_is_the_whole_grid_to_the_bit(number):
    """Earth-crossers like a study's clones (where the bounds leave the most to evaluate),
    random orbits, and an inclination of exactly 0; Mercury's eccentric orbit loosens the
    bounds the most. The exact MOID of every pair of a 40 by 10 grid against the fractions."""
    planet = PLANETS[number]
    rng = np.random.default_rng(number)
    a = np.concatenate([rng.uniform(0.5, 3, 40) * planet.a, np.full(20, 1.3 * planet.a)])
    e = np.concatenate([rng.uniform(0, 0.95, 40), rng.uniform(0.25, 0.35, 20)])
    inc = np.concatenate([np.radians(rng.uniform(0, 90, 40)), np.radians(rng.uniform(0, 10, 20))])
    inc[:3] = 0.0
    grid = 40
    w = (np.arange(grid) + 0.5) * 2 * math.pi / grid
    whole = (moid_planet_frame(a[:, None, None], e[:, None, None], inc[:, None, None], w[None, :, None],
                               w[None, None, ::4], planet) < planet.hill).mean(axis=(1, 2))
    fractions = est.moid_uniform_fraction(a, e, inc, planet, planet.hill, grid)
    assert np.array_equal(fractions, whole)
    assert 0 < fractions.mean() < 1
