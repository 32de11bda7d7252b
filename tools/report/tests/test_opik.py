"""The Opik-Wetherill rate against a brute-force Monte Carlo of the same idealised problem.

The Monte Carlo knows nothing of densities or of Opik's formula: it places both bodies on their
Kepler ellipses at random mean anomalies, with the asteroid's argument of perihelion and node drawn
uniformly (the secular spread the method assumes), and measures the true distance between them.
A body found inside the sphere of radius s stays there for its chord L / U (straight-line motion at
relative speed U), so the rate at which approaches within s begin is the mean over random
instants of the sum of U / L over the bodies inside. (For a uniform density this is the fraction
inside times 3 U / (4 s); near the plane of a nearly coplanar orbit the density is not uniform
across the sphere, and only the chords give the rate.)
"""
import math

import numpy as np
import pytest

from kalventro_report.estimates import opik_rate
from kalventro_report.planets import GM_SUN


def kepler_state(a, e, mean_anom, gm):
    """Position and velocity in the orbit's own frame (perihelion along x), vectorised."""
    ecc = mean_anom + e * np.sin(mean_anom)
    for _ in range(12):  # Newton from this start converges to rounding in < 8 steps for e <= 0.6
        ecc -= (ecc - e * np.sin(ecc) - mean_anom) / (1 - e * np.cos(ecc))
    c, s = np.cos(ecc), np.sin(ecc)
    b = a * math.sqrt(1 - e * e)
    n = math.sqrt(gm / a ** 3)
    edot = n / (1 - e * c)
    pos = np.stack([a * (c - e), b * s, np.zeros_like(c)])
    vel = np.stack([-a * s * edot, b * c * edot, np.zeros_like(c)])
    return pos, vel


def rotate(v, node, inc, argper):
    """From the orbit frame to the planet's frame (planet's orbit in z = 0)."""
    co, so = np.cos(argper), np.sin(argper)
    cn, sn = np.cos(node), np.sin(node)
    ci, si = math.cos(inc), math.sin(inc)
    x1 = co * v[0] - so * v[1]
    y1 = so * v[0] + co * v[1]
    y2, z2 = ci * y1, si * y1
    return np.stack([cn * x1 - sn * y2, sn * x1 + cn * y2, z2])


def monte_carlo(a, e, inc, a_p, e_p, s, gm_p=0.0, n=2_000_000, chunk=100_000, seed=1):
    """Approaches per year within s (AU), optionally weighted by focusing as in the analytic rate."""
    rng = np.random.default_rng(seed)
    # Node and argument of perihelion are uniform; to waste few samples each is drawn inside
    # windows that hold every configuration with d < s, and the count is weighted by the
    # windows' share of the full circle. The node: around the value that puts the asteroid at the
    # planet's longitude. The argument of perihelion: around the two values that put the asteroid
    # in the planet's plane (argument of latitude 0 or pi), since |z| = r sin(inc) |sin u| < s.
    r_min = a_p * (1 - e_p) - s
    w = 3 * s / r_min
    w2 = min(math.pi / 2, 2 * s / (r_min * math.sin(inc)))
    weight = (2 * w / (2 * math.pi)) * (2 * 2 * w2 / (2 * math.pi))
    total, hits = 0.0, 0
    for _ in range(n // chunk):
        pp, vp = kepler_state(a_p, e_p, rng.uniform(0, 2 * math.pi, chunk), GM_SUN)
        pa, va = kepler_state(a, e, rng.uniform(0, 2 * math.pi, chunk), GM_SUN)
        true_anom = np.arctan2(pa[1], pa[0])
        argper = (-true_anom + math.pi * rng.integers(0, 2, chunk) + rng.uniform(-w2, w2, chunk))
        pa0 = rotate(pa, np.zeros(chunk), inc, argper)
        node = np.arctan2(pp[1], pp[0]) - np.arctan2(pa0[1], pa0[0]) + rng.uniform(-w, w, chunk)
        pa, va = rotate(pa, node, inc, argper), rotate(va, node, inc, argper)
        d = np.sqrt(((pa - pp) ** 2).sum(axis=0))
        inside = d < s
        rel_v = (va - vp)[:, inside]
        u = np.sqrt((rel_v ** 2).sum(axis=0))
        # Each body inside stays there for its chord L / U: the entry rate is the sum of U / L.
        along = ((pa - pp)[:, inside] * rel_v).sum(axis=0) / u
        chord = 2 * np.sqrt(np.maximum(s * s - (d[inside] ** 2 - along ** 2), 0.0))
        total += (u * (1 + 2 * gm_p / (s * u * u)) / chord).sum()
        hits += int(inside.sum())
    rate = weight * total / n
    return rate, hits


@pytest.mark.parametrize("a,e,inc_deg,a_p,e_p,gm_p", [
    (1.5, 0.5, 10.0, 1.0, 0.0, 0.0),      # Earth-crosser, circular planet: Opik's own case
    (1.5, 0.5, 25.0, 1.0, 0.1, 0.0),      # eccentric planet (Wetherill)
    (3.0, 0.6, 15.0, 1.52, 0.09, 1e-4),   # Mars-like planet, focusing on
    (1.5, 0.5, 0.5, 1.0, 0.0, 0.0),       # nearly coplanar: the asteroid stays within the target's
                                          # height, where Opik's 1 / sin I is about 3 times too high
])
def test_opik_matches_brute_force(a, e, inc_deg, a_p, e_p, gm_p):
    s = 0.05 * a_p
    inc = math.radians(inc_deg)
    mc, hits = monte_carlo(a, e, inc, a_p, e_p, s, gm_p)
    analytic = opik_rate(a, e, inc, a_p, e_p, s, gm_p)
    rel = abs(mc / analytic - 1)
    print(f"\nOpik {analytic:.6e}/yr  Monte Carlo {mc:.6e}/yr  ({hits} hits, "
          f"{1 / math.sqrt(hits):.1%} statistical)  difference {mc / analytic - 1:+.2%}")
    # 4 standard deviations of the counting noise, plus 2 % for the finite radius s.
    assert rel < 4 / math.sqrt(hits) + 0.02


def test_opik_zero_when_orbits_cannot_meet():
    assert opik_rate(3.0, 0.1, 0.2, 1.0, 0.0, 0.01) == 0.0


def test_circular_case_is_opiks_formula():
    """Opik's per-revolution probability tau^2 U / (pi sin i |U_x|) in units a_p = 1, v_p = 1,
    written here from Tisserand's parameter (independent of the density form used in the code).
    The target's own height changes it by (tau / sin i)^2 / 8 = 2e-7 here (see below)."""
    a, e, inc, tau = 1.3, 0.3, math.radians(5.0), 1e-4
    t = 1 / a + 2 * math.sqrt(a * (1 - e * e)) * math.cos(inc)
    u = math.sqrt(3 - t)
    ux = math.sqrt(2 - 1 / a - a * (1 - e * e))
    per_rev = tau ** 2 * u / (math.pi * math.sin(inc) * ux)
    period = 2 * math.pi * a ** 1.5 / math.sqrt(GM_SUN)
    assert opik_rate(a, e, inc, 1.0, 0.0, tau) == pytest.approx(per_rev / period, rel=1e-6)


@pytest.mark.parametrize("b,z", [(1.0, 0.3), (1.0, 1.0), (1.0, 3.0), (1.0, 5.0), (1.0, 30.0), (1.0, 1e3),
                                 (2.0, 0.0)])
def test_height_density_is_the_disc_average(b, z):
    """The density in height of a body at Z sin(u), averaged over an upright disc of radius b,
    by direct quadrature; Z = 0: all at z = 0, the disc's central chord 2b over its area."""
    from scipy import integrate

    from kalventro_report.estimates.opik_wetherill import _height_density

    if z == 0:
        ref = 2 / (math.pi * b)
    else:
        m = min(b, z)
        ref = 2 / (math.pi ** 2 * b * b) * integrate.quad(
            lambda x: math.sqrt(b * b - x * x) / math.sqrt(z * z - x * x), -m, m, limit=200)[0]
    assert float(_height_density(np.array(b), np.array(z))) == pytest.approx(ref, rel=1e-9)
