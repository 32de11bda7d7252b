"""Along the run's path: Opik-Wetherill averaged over the orbits of evolorb.txt, and the MOID, the
share of the time it spent below the Hill radius against the share uniform angles would give.
"""
from __future__ import annotations

import math
from dataclasses import dataclass
from typing import Optional, Tuple

import numpy as np

from ..planets import Planet
from ..reader import Evolution
from .opik_wetherill import mutual_inclinations, opik_rates_for


# ---------------------------------------------------------------- along the run's path

def linear_moid(a: np.ndarray, e: np.ndarray, inc: np.ndarray, argper: np.ndarray, node: np.ndarray,
                planet: Planet) -> np.ndarray:
    """MOID (AU) of an asteroid orbit with the planet's, in the planet's frame: mutual inclination
    `inc` (rad), ascending node `node` on the planet's plane counted from the planet's perihelion,
    argument of perihelion `argper` from that node (rad); arrays broadcast together.

    Near a node the two orbits are two nearly straight arcs; their minimum distance is that of
    the two tangent lines, |d (t_a x t_p) . r| / |t_a x t_p|, d the difference of the two bodies'
    distances from the Sun at the node's longitude, the smaller of the two nodes. Valid while the
    MOID is small next to the orbits' curvature (the Hill radius next to an AU), which is where it
    matters."""
    best: np.ndarray = np.asarray(np.inf)
    for f_node, lam in ((-argper, node), (math.pi - argper, node + math.pi)):
        best = np.minimum(best, _node_distance(_asteroid_at_node(a, e, inc, f_node), _planet_at_node(lam, planet)))
    return best


# At one node of the two orbits: the asteroid's distance from the Sun r_a (AU), the radial and
# transverse parts of its unit-free velocity direction ar, at split into the part out of the
# planet's plane an and in it atc; the planet's distance r_p and its pr, pt.
_Asteroid = Tuple[np.ndarray, np.ndarray, np.ndarray, np.ndarray]
_PlanetNode = Tuple[np.ndarray, np.ndarray, np.ndarray]


def _asteroid_at_node(a: np.ndarray, e: np.ndarray, inc: np.ndarray, f_node: np.ndarray) -> _Asteroid:
    p = a * (1 - e * e)
    r_a = p / (1 + e * np.cos(f_node))
    ar, at = e * np.sin(f_node) / np.sqrt(p), (1 + e * np.cos(f_node)) / np.sqrt(p)
    return r_a, ar, at * np.sin(inc), at * np.cos(inc)


def _planet_at_node(lam: np.ndarray, planet: Planet) -> _PlanetNode:
    p_p = planet.a * (1 - planet.e ** 2)
    r_p = p_p / (1 + planet.e * np.cos(lam))
    return r_p, planet.e * np.sin(lam) / math.sqrt(p_p), (1 + planet.e * np.cos(lam)) / math.sqrt(p_p)


def _node_distance(ast: _Asteroid, pl: _PlanetNode) -> np.ndarray:
    """The tangent lines' distance at one node (AU); infinite where the asteroid never reaches it."""
    r_a, ar, an, atc = ast
    r_p, pr, pt = pl
    cross = np.sqrt(an * an * (pr * pr + pt * pt) + (ar * pt - atc * pr) ** 2)
    dist = np.abs((r_a - r_p) * an * pt) / cross
    return np.where(r_a > 0, dist, np.inf)


def planet_frame_angles(i: float, node: float, argper: float, planet: Planet) -> Tuple[float, float, float]:
    """Mutual inclination, node from the planet's perihelion and argument of perihelion from that
    node (rad) of an orbit given by its ecliptic i, node, argper (deg)."""
    def frame(i_d: float, n_d: float, w_d: float) -> Tuple[np.ndarray, np.ndarray]:
        i_r, n_r, w_r = map(math.radians, (i_d, n_d, w_d))
        normal = np.array([math.sin(i_r) * math.sin(n_r), -math.sin(i_r) * math.cos(n_r), math.cos(i_r)])
        line = np.array([math.cos(n_r), math.sin(n_r), 0.0])
        peri = math.cos(w_r) * line + math.sin(w_r) * np.cross(normal, line)
        return normal, peri

    n_a, peri_a = frame(i, node, argper)
    n_p, peri_p = frame(planet.i, planet.node, planet.argper)
    inc = math.acos(max(-1.0, min(1.0, float(n_a @ n_p))))
    asc = np.cross(n_p, n_a)
    asc = asc / np.linalg.norm(asc)
    node_rel = math.atan2(float(np.cross(peri_p, asc) @ n_p), float(peri_p @ asc))
    argper_rel = math.atan2(float(np.cross(asc, peri_a) @ n_a), float(asc @ peri_a))
    return inc, node_rel, argper_rel


def moid_uniform_fraction(a: np.ndarray, e: np.ndarray, inc: np.ndarray, planet: Planet, limit: float,
                          grid: int = 180) -> np.ndarray:
    """Fraction of the asteroid's (argument of perihelion, node) pairs, both uniform as
    Opik-Wetherill assumes, that put its MOID (linear_moid) with the planet's orbit below
    `limit` (AU), for each orbit of the arrays a, e, inc (mutual, rad): `grid` arguments of
    perihelion by grid / 4 nodes.

    For one argument of perihelion and one of the asteroid's two nodes, the planet's eccentric
    orbit changes the MOID little from one of its nodes to the next: bounds of linear_moid over
    all the planet's nodes (the extreme distances between the two bodies' distances at the node,
    times the extremes the rest of the formula can take) settle most arguments of perihelion at
    once, MOID above the limit at every node or below it at every node. linear_moid itself is
    evaluated only where the bounds straddle the limit (or an inclination of exactly 0 could give
    it no value), so the fractions are those of the whole grid, to the last bit."""
    a, e, inc = (np.asarray(x, dtype=float).ravel() for x in (a, e, inc))
    w = (np.arange(grid) + 0.5) * 2 * math.pi / grid
    nodes = w[::4]
    lines = len(a)
    if not lines:
        return np.zeros(0)
    never = np.ones((lines, grid), dtype=bool)     # both nodes above the limit at every planet node
    always = np.zeros((lines, grid), dtype=bool)   # one node below it at every planet node
    defined = np.ones((lines, grid), dtype=bool)   # the distance is a number at both nodes
    sides = []
    with np.errstate(all="ignore"):
        for f_node, lam in ((-w, nodes), (math.pi - w, nodes + math.pi)):
            ast = _asteroid_at_node(a[:, None], e[:, None], inc[:, None], f_node[None, :])
            pl = _planet_at_node(lam, planet)
            r_a, ar, an, atc = ast[0], np.abs(ast[1]), np.abs(ast[2]), np.abs(ast[3])
            r_p, pr, pt = pl[0], np.abs(pl[1]), pl[2]
            p2 = pr * pr + pt * pt
            gap = np.maximum(0.0, np.maximum(r_a - r_p.max(), r_p.min() - r_a))
            far = np.maximum(np.abs(r_a - r_p.max()), np.abs(r_a - r_p.min()))
            widest = np.sqrt(an * an * float(p2.max()) + (ar * pt.max() + atc * pr.max()) ** 2)
            narrowest = np.sqrt(an * an * float(p2.min()) + np.maximum(0.0, ar * pt.min() - atc * pr.max()) ** 2)
            low = gap * an * float(pt.min()) / widest
            high = far * an * float(pt.max()) / narrowest
            reached = r_a > 0
            # Margins far above rounding, so that a bound never decides a point it does not hold for.
            above = ~reached | (low * (1 - 1e-6) > limit)
            never &= above
            always |= reached & (high * (1 + 1e-6) < limit)
            defined &= (an > 0) & np.isfinite(an)
            sides.append((ast, pl, above))
    settled = never | (always & defined)
    counts = np.where(always & defined, float(len(nodes)), 0.0).sum(axis=1)
    row, col = np.nonzero(~settled)
    if len(row):
        # The MOID is the smaller node distance: a node whose bound keeps it above the limit
        # (and which is a number) cannot change that, and is not evaluated.
        # Planet nodes down the first axis, the grid points along the second: numpy's loops then
        # run over the long axis.
        best = np.full((len(nodes), len(row)), np.inf)
        for ast, pl, above in sides:
            k = np.nonzero(~above[row, col] | ~defined[row, col])[0]
            part = tuple(x[row[k], col[k]] for x in ast)
            column = tuple(x[:, None] for x in pl)
            best[:, k] = np.minimum(best[:, k], _node_distance((part[0], part[1], part[2], part[3]),
                                                               (column[0], column[1], column[2])))
        counts = counts + np.bincount(row, weights=(best < limit).sum(axis=0), minlength=lines)
    return counts / float(grid * len(nodes))


@dataclass(kw_only=True)
class PathOpik:
    lines: int              # evolorb.txt lines averaged over
    skipped: int            # lines whose orbit gives no estimate
    span: float             # time they cover (yr)
    rate: float             # time-weighted Opik-Wetherill collisions per year, with focusing
    rate_intrinsic: float
    hill_rate: float        # passages inside R_H per year
    intrinsic: float        # km^-2 yr^-1
    moid_below_hill: float  # fraction of the time the MOID was below R_H
    moid_below_hill_uniform: float  # the fraction with the argument of perihelion and node uniform


def path_opik(evolution: Evolution, planet: Planet, end: Optional[float] = None) -> Optional[PathOpik]:
    """Opik-Wetherill averaged along evolorb.txt: each line's a, e and inclination to the
    planet's orbit stand for the time to the next line (the last one to the run's end, at most
    one output interval), weighted by that time."""
    t = np.asarray(evolution.t, dtype=float)
    if not len(t):
        return None
    stop = t[-1] + planet.dtsal if end is None else min(max(end, t[-1]), t[-1] + planet.dtsal)
    weight = np.diff(np.append(t, stop))
    a, e = np.asarray(evolution.a, dtype=float), np.asarray(evolution.e, dtype=float)
    valid = (a > 0) & (e >= 0) & (e < 1) & np.isfinite(a) & (weight >= 0)
    inc = mutual_inclinations(evolution.i, evolution.node, planet.i, planet.node)
    wv = weight[valid]
    span = float(wv.sum())
    if span <= 0:
        return None
    av, ev, iv = a[valid], e[valid], inc[valid]

    def mean(x: np.ndarray) -> float:
        return float(np.sum(x * wv) / span)

    # The three rates share their nodes and speeds: worked out once for the three targets.
    focused, geometric, hill = opik_rates_for(av, ev, iv, planet.a, planet.e,
                                              ((planet.radius, planet.gm), (planet.radius, 0.0),
                                               (planet.hill, planet.gm)))
    free = mean(geometric)
    below = float(np.sum(weight * (np.asarray(evolution.moid) < planet.hill)) / float(weight.sum()))
    # The uniform-angle fraction changes slowly along the path: every k-th line is enough.
    k = max(1, len(av) // 100)
    sub = slice(0, None, k)
    wsub = np.add.reduceat(wv, np.arange(0, len(wv), k))
    uni = moid_uniform_fraction(av[sub], ev[sub], iv[sub], planet, planet.hill)
    return PathOpik(lines=int(valid.sum()), skipped=int((~valid).sum()), span=span,
                    rate=mean(focused),
                    rate_intrinsic=free,
                    hill_rate=mean(hill),
                    intrinsic=free / planet.radius_km ** 2, moid_below_hill=below,
                    moid_below_hill_uniform=float(np.sum(uni * wsub) / wsub.sum()))
