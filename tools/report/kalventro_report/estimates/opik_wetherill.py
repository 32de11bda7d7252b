"""The Opik-Wetherill collision probability of an orbit with the planet's: both mean anomalies,
the asteroid's argument of perihelion and node uniform, straight-line relative motion near the
meeting point, with gravitational focusing.
"""
from __future__ import annotations

import math
from dataclasses import dataclass
from fractions import Fraction
from typing import Dict, List, Optional, Sequence, Tuple

import numpy as np

from ..planets import GM_SUN, Planet


# ---------------------------------------------------------------- Opik-Wetherill

def mutual_inclination(i: float, node: float, i_p: float, node_p: float) -> float:
    """Inclination (rad) of the asteroid's orbit to the planet's orbital plane; angles in degrees."""
    return float(mutual_inclinations(np.array([i]), np.array([node]), i_p, node_p)[0])


def mutual_inclinations(i: np.ndarray, node: np.ndarray, i_p: float, node_p: float) -> np.ndarray:
    i, node = np.radians(i), np.radians(node)
    i_p, node_p = math.radians(i_p), math.radians(node_p)
    c = np.cos(i) * math.cos(i_p) + np.sin(i) * math.sin(i_p) * np.cos(node - node_p)
    return np.arccos(np.clip(c, -1.0, 1.0))


def orbit_problem(a: float, e: float) -> Optional[str]:
    """Why an orbit gives no Opik-Wetherill estimate, or None when it gives one."""
    if not (math.isfinite(a) and math.isfinite(e)):
        return f"a = {a:g} AU, e = {e:g} is not a finite orbit"
    if a <= 0 or e >= 1:
        return f"the orbit is not an ellipse (a = {a:g} AU, e = {e:g})"
    if e < 0:
        return f"e = {e:g} is negative"
    return None


def _height_series(terms: int) -> Tuple[float, ...]:
    """Coefficients of 4 (E(m) - (1 - m) K(m)) / (pi m) = 1 + m / 8 + 3 m^2 / 64 + ... in powers
    of m: with c_n = (binomial(2n, n) / 4^n)^2, E = pi / 2 sum c_n m^n / (1 - 2n) and
    K = pi / 2 sum c_n m^n, the coefficient of m^(n-1) is 2 (c_(n-1) - c_n 2n / (2n - 1))."""
    c = [Fraction(math.comb(2 * n, n), 4 ** n) ** 2 for n in range(terms + 1)]
    return tuple(float(2 * (c[n - 1] - c[n] * Fraction(2 * n, 2 * n - 1))) for n in range(1, terms + 1))


# The elliptic integrals of _height_density as a series below HEIGHT_SERIES_LIMIT in m = (b / Z)^2,
# where 16 terms leave less than 1e-17 (the next term is about 0.03 m^16): the Hill radius's
# disc at a path line's inclination falls there, and the elliptic integrals cost as much as the
# rest of the path average. The series agrees with them to 6e-12, the cancellation in
# E - (1 - m) K near m = 1e-4 (where the series is the more accurate of the two).
HEIGHT_SERIES = _height_series(16)
HEIGHT_SERIES_LIMIT = 0.1


def _height_density(b: np.ndarray, z_max: np.ndarray) -> np.ndarray:
    """Mean, over an upright disc of radius b centred in the plane, of the density in height
    1 / (pi sqrt(Z^2 - z^2)) of a body at heights Z sin(u), u uniform:
    (2 / (pi^2 b^2)) * integral of sqrt(b^2 - z^2) / sqrt(Z^2 - z^2) dz, which is
    4 E(k^2) / (pi^2 b) for k = Z / b <= 1, and 4 (E(m) - (1 - m) K(m)) / (pi^2 Z m) for
    m = (b / Z)^2 < 1 (complete elliptic integrals, parameter m), -> 1 / (pi Z) (1 + m / 8).
    Each branch is evaluated only where it applies: the elliptic integrals cost as much as the
    rest of the path average, and most points of an inclined orbit take the series."""
    from scipy import special

    b, z_max = np.broadcast_arrays(np.asarray(b, dtype=float), np.asarray(z_max, dtype=float))
    out = np.empty(b.shape)
    low = z_max <= b
    with np.errstate(divide="ignore", invalid="ignore"):
        bl = b[low]
        out[low] = 4 * special.ellipe((z_max[low] / bl) ** 2) / (math.pi ** 2 * bl)
        high = ~low
        zh = z_max[high]
        m = (b[high] / zh) ** 2
        small = m < 1e-4
        value = np.empty(m.shape)
        ms, zs = m[small], zh[small]
        value[small] = (1 + ms / 8) / (math.pi * zs)
        middle = ~small & (m < HEIGHT_SERIES_LIMIT)
        mm = m[middle]
        series = np.full(mm.shape, HEIGHT_SERIES[-1])
        for c in HEIGHT_SERIES[-2::-1]:
            series = series * mm + c
        value[middle] = series / (math.pi * zh[middle])
        big = ~small & ~middle
        mb, zb = m[big], zh[big]
        value[big] = 4 * (special.ellipe(mb) - (1 - mb) * special.ellipk(mb)) / (math.pi ** 2 * zb * mb)
        out[high] = value
    return out


def _density_flux(r: np.ndarray, a: np.ndarray, e: np.ndarray, inc: np.ndarray, a_p: float, e_p: float,
                  radius: float, gm_p: float, gm: float) -> np.ndarray:
    """rho(r) times the focused flux at heliocentric distance r in the planet's plane, without
    the asteroid's distance factor 1 / sqrt((r - q)(Q - r)) (the caller's quadrature holds it).
    Written with q and Q (not a^2 e^2 - (r - a)^2), which stay finite for any finite a.

    The asteroid's height above the plane at distance r is Z sin(u), Z = r sin I, u uniform:
    its density 1 / (pi sqrt(Z^2 - z^2)) is, at z = 0, the 1 / (pi Z) Opik uses, which diverges
    as I -> 0. Here it is averaged over the focused target's disc of radius b (taken upright,
    chords 2 sqrt(b^2 - z^2)): the same for a steep orbit (Z >> b) and bounded, 2 / (pi b), for
    one that never leaves the target's height (Z << b); see _height_density. Without it a clone
    whose inclination passes near 0 for a few output lines takes the whole path average."""
    return _density_fluxes(r, a, e, inc, a_p, e_p, ((radius, gm_p),), gm)[0]


# What an estimate asks of the Opik-Wetherill rate: the target's radius (AU) and the planet's
# mass parameter for focusing (AU^3/yr^2; 0 for the geometric rate).
Target = Tuple[float, float]


def _density_fluxes(r: np.ndarray, a: np.ndarray, e: np.ndarray, inc: np.ndarray, a_p: float, e_p: float,
                    targets: Sequence[Target], gm: float) -> List[np.ndarray]:
    """_density_flux for several targets (radius, gm_p) at once: the relative speeds at each
    point are the same for all of them and are worked out once."""
    s_i = np.abs(np.sin(inc))
    q, big_q = a * (1 - e), a * (1 + e)
    d = np.maximum((r - q) * (big_q - r), 0.0)
    h2 = gm * q * (1 + e)
    h2_p = gm * a_p * (1 - e_p * e_p)
    # In-plane density per unit area, over the 1/sqrt factor: f(r) / (2 pi r) with
    # f(r) = r / (pi a sqrt((r - q)(Q - r))).
    in_plane = 1.0 / (math.pi * a) / (2 * math.pi)
    vr = np.sqrt(gm / (a * r * r) * d)
    vrp = np.sqrt(np.maximum(gm * (2 / r - 1 / a_p) - h2_p / (r * r), 0.0))
    vt, vtp = np.sqrt(h2) / r, math.sqrt(h2_p) / r
    z_max = r * s_i
    speeds = [np.sqrt((vr - sign * vrp) ** 2 + (vt * np.cos(inc) - vtp) ** 2 + (vt * s_i) ** 2)
              for sign in (1.0, -1.0)]
    fluxes = []
    for radius, gm_p in targets:
        out = np.zeros_like(r)
        for u in speeds:
            # pi b^2 U with b^2 = s^2 (1 + 2 GM_p / (s U^2)): the focused cross-section.
            b2 = radius * radius + 2.0 * gm_p * radius / (u * u)
            out = out + 0.5 * math.pi * b2 * u * _height_density(np.sqrt(b2), z_max)
        fluxes.append(in_plane * out)
    return fluxes


# Nodes of the fixed rule for one orbit's rate (a starting orbit). Against the adaptive quadrature
# (opik_rate_adaptive, to 1e-10) on Venus-, Earth-, Mars- and Jupiter-crossers, with perihelion or
# aphelion 1e-3 or 1e-4 AU from the planet's and inclinations down to 0.05 deg, it departs at most
# 2.6e-6 (128 nodes: 1.3e-4); 4096 nodes do no better. Where the asteroid's perihelion lies within
# 1e-6 AU of the planet's, two 1/sqrt points merge into a logarithmic one and the two rules differ
# by 3e-3 whatever the nodes. It costs a millisecond where the adaptive one took thirty.
START_NODES = 1024
# Nodes of the path average's rule: each line of evolorb.txt is one orbit, and its rates stay
# within 1e-7 of the adaptive quadrature on Earth-, Mars- and Jupiter-crossers.
PATH_NODES = 128


def opik_rate(a: float, e: float, inc: float, a_p: float, e_p: float, radius: float,
              gm_p: float = 0.0, gm: float = GM_SUN) -> float:
    """Mean number of approaches per year closer than `radius` (AU) between an asteroid (a in AU,
    e, inc = mutual inclination in rad) and a planet (a_p, e_p), in Opik's idealisation as
    Wetherill extended it to an eccentric planet: both mean anomalies uniform, the asteroid's
    argument of perihelion and node uniform (secular precession), straight-line relative motion
    near the meeting point; gm_p (AU^3/yr^2) adds gravitational focusing, 0 gives the intrinsic
    geometric rate. Raises ValueError for an orbit that is not an ellipse.

    With the asteroid's angles uniform its time-averaged density at a point of the planet's plane
    at heliocentric distance r is rho(r) = f(r) / (pi sin I) / (2 pi r^2), where
    f(r) = r / (pi a sqrt((r - q)(Q - r))) is the distribution of its distance; the rate of
    approaches within s of the planet is then pi s^2 <U> rho averaged over the planet's orbit.
    At a point of the plane the asteroid moves in or out and up or down with equal weight, giving
    two relative speeds U (radial velocities of the two bodies with equal or opposite signs). For a
    circular planet this is Opik's tau^2 U / (pi sin I |U_x|) per asteroid revolution.

    The planet's average is the fixed rule of opik_rates with START_NODES nodes."""
    problem = orbit_problem(a, e)
    if problem:
        raise ValueError(problem)
    return float(opik_rates(np.array([a]), np.array([e]), np.array([inc]), a_p, e_p, radius, gm_p, gm,
                            START_NODES)[0])


def opik_rate_adaptive(a: float, e: float, inc: float, a_p: float, e_p: float, radius: float,
                       gm_p: float = 0.0, gm: float = GM_SUN) -> float:
    """opik_rate by adaptive quadrature (scipy's quad to a relative 1e-10): the reference the
    fixed rules are checked against, and what the report printed before them."""
    problem = orbit_problem(a, e)
    if problem:
        raise ValueError(problem)
    q, big_q = a * (1 - e), a * (1 + e)
    arr = np.array

    def at(r: float) -> float:
        d = (r - q) * (big_q - r)
        if d <= 0:
            return 0.0
        return float(_density_flux(arr([r]), arr([a]), arr([e]), arr([inc]), a_p, e_p, radius, gm_p, gm)[0]
                     / math.sqrt(d))

    if e_p == 0.0:
        return at(a_p)

    # Average over the planet's mean anomaly, written over its distance r: the planet's distance
    # has the distribution r / (pi a_p sqrt((r - q_p)(Q_p - r))), and the integral runs over the
    # overlap [lo, hi] of the two ranges of distance. Both ends are 1/sqrt points (of one body
    # or the other); r = lo + s^2 and r = hi - s^2 on the two halves make the integrand finite
    # there. (A quadrature over the planet's eccentric anomaly with the asteroid's q and Q as
    # break points missed 1.5 % of the rate when q or Q fell within the planet's range.)
    q_p, big_q_p = a_p * (1 - e_p), a_p * (1 + e_p)
    lo, hi = max(q, q_p), min(big_q, big_q_p)
    if hi <= lo:
        return 0.0

    def integrand(r: float) -> float:
        d = (r - q) * (big_q - r) * (r - q_p) * (big_q_p - r)
        if d <= 0:
            return 0.0
        with np.errstate(all="ignore"):
            flux = _density_flux(arr([r]), arr([a]), arr([e]), arr([inc]), a_p, e_p, radius, gm_p, gm)[0]
        return float(flux) * r / (math.pi * a_p) / math.sqrt(d)

    from scipy import integrate  # imported here: scipy's start-up cost only when it is needed

    mid = 0.5 * (lo + hi)
    half = math.sqrt(mid - lo)
    low_part, _ = integrate.quad(lambda s: integrand(lo + s * s) * 2 * s, 0.0, half, limit=200, epsrel=1e-10)
    high_part, _ = integrate.quad(lambda s: integrand(hi - s * s) * 2 * s, 0.0, half, limit=200, epsrel=1e-10)
    return float(low_part + high_part)


def opik_rates(a: np.ndarray, e: np.ndarray, inc: np.ndarray, a_p: float, e_p: float, radius: float,
               gm_p: float = 0.0, gm: float = GM_SUN, nodes: int = PATH_NODES) -> np.ndarray:
    """opik_rate for many orbits at once (arrays a, e, inc of valid ellipses), for the path average.

    The planet's average is written over its distance r, with the planet's distance distribution
    r / (pi a_p sqrt((r - q_p)(Q_p - r))); the integral runs over the overlap of the two bodies'
    ranges of distance, whose ends are 1/sqrt points of the integrand. r = c + h cos(theta) turns
    both into smooth factors, and the midpoint rule in theta (Gauss-Chebyshev) converges fast."""
    return opik_rates_for(a, e, inc, a_p, e_p, ((radius, gm_p),), gm, nodes)[0]


def opik_rates_for(a: np.ndarray, e: np.ndarray, inc: np.ndarray, a_p: float, e_p: float,
                   targets: Sequence[Target], gm: float = GM_SUN, nodes: int = PATH_NODES) -> List[np.ndarray]:
    """opik_rates for several targets (radius, gm_p) at once, one array of rates each: the
    nodes, the bodies' speeds and the distance factors are the same for all of them."""
    with np.errstate(all="ignore"):     # a huge ellipse overflows to a rate of 0
        return _opik_rates(np.asarray(a, dtype=float), np.asarray(e, dtype=float), np.asarray(inc, dtype=float),
                           a_p, e_p, targets, gm, nodes)


def _opik_rates(a: np.ndarray, e: np.ndarray, inc: np.ndarray, a_p: float, e_p: float, targets: Sequence[Target],
                gm: float, nodes: int) -> List[np.ndarray]:
    q, big_q = a * (1 - e), a * (1 + e)
    if e_p == 0.0:
        d = (a_p - q) * (big_q - a_p)
        with np.errstate(divide="ignore", invalid="ignore"):
            fluxes = _density_fluxes(np.full_like(a, a_p), a, e, inc, a_p, e_p, targets, gm)
            return [np.where(d > 0, f / np.sqrt(d), 0.0) for f in fluxes]
    q_p, big_q_p = a_p * (1 - e_p), a_p * (1 + e_p)
    lo, hi = np.maximum(q, q_p), np.minimum(big_q, big_q_p)
    meet = hi > lo
    c, h = 0.5 * (lo + hi), 0.5 * np.where(meet, hi - lo, 0.0)
    theta = (np.arange(nodes) + 0.5) * math.pi / nodes
    r = c[:, None] + h[:, None] * np.cos(theta)[None, :]
    dr = h[:, None] * np.sin(theta)[None, :] * (math.pi / nodes)
    col = (a[:, None], e[:, None], inc[:, None])
    with np.errstate(divide="ignore", invalid="ignore"):
        root = np.sqrt((r - q[:, None]) * (big_q[:, None] - r) * (r - q_p) * (big_q_p - r))
        planet_share = r / (math.pi * a_p)
        fluxes = _density_fluxes(r, *col, a_p, e_p, targets, gm)
        return [np.where(meet, np.nansum(f * planet_share / root * dr, axis=1), 0.0) for f in fluxes]


@dataclass(kw_only=True)
class Opik:
    inclination: float      # mutual inclination (deg)
    rate: float             # collisions per year, with focusing
    rate_intrinsic: float   # geometric collisions per year, no focusing
    hill_rate: float        # expected passages within the Hill radius per year
    intrinsic: float        # intrinsic collision probability (km^-2 yr^-1)


def opik(header: Dict[str, float], planet: Planet) -> Opik:
    """Opik-Wetherill for the starting orbit of a register header; ValueError saying why when the
    orbit gives no estimate."""
    inc = mutual_inclination(header["i"], header["node"], planet.i, planet.node)
    a, e = header["a"], header["e"]
    problem = orbit_problem(a, e)
    if problem:
        raise ValueError(problem)
    rate, free, hill = (float(x[0]) for x in opik_rates_for(
        np.array([a]), np.array([e]), np.array([inc]), planet.a, planet.e,
        ((planet.radius, planet.gm), (planet.radius, 0.0), (planet.hill, planet.gm)), GM_SUN, START_NODES))
    return Opik(inclination=math.degrees(inc), rate=rate, rate_intrinsic=free, hill_rate=hill,
                intrinsic=free / planet.radius_km ** 2)
