"""Along the run's path: Opik-Wetherill averaged over the orbits of evolorb.txt, and the MOID, the
share of the time it spent below the Hill radius against the share uniform angles would give (the
exact MOID's, exact_moid.py; the tangent-line approximation linear_moid is kept for comparison).
"""
from __future__ import annotations

import math
from dataclasses import dataclass
from typing import Optional, Tuple, Union

import numpy as np

from ..planets import Planet
from ..reader import Evolution
from .exact_moid import moid_planet_frame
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
    MOID is small next to the orbits' curvature and the orbits cross at a good angle: at low
    inclination it is far off (25143 Itokawa 0.0231 AU against 0.0130), so the share below uses
    the exact MOID (moid_planet_frame) instead."""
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
    Opik-Wetherill assumes, that put its MOID (the exact one, moid_planet_frame) with the
    planet's orbit below `limit` (AU), for each orbit of the arrays a, e, inc (mutual, rad):
    `grid` arguments of perihelion by grid / 4 nodes (the node counted from the planet's
    perihelion, the argument of perihelion from the node).

    Most pairs are settled without the MOID itself, by bounds on the distance from arcs of the
    asteroid's orbit to the planet's orbit (_Arcs): a pair is below the limit as soon as the
    distance between two points of the orbits is (a nodal distance, or an arc's middle point
    and the planet point at its longitude), above it once every arc is bounded away from the
    planet's orbit by the limit. First the asteroid's side alone, for every node at once, then
    each pair; arcs are cut in quarters, level by level, where the bounds straddle the limit, and
    the few pairs still undecided get the exact MOID. So the fractions are those of the exact
    MOID over the whole grid (the tests compare them on whole grids)."""
    a, e, inc = (np.asarray(x, dtype=float).ravel() for x in (a, e, inc))
    w = (np.arange(grid) + 0.5) * 2 * math.pi / grid
    nodes = w[::4]
    counts = np.zeros(len(a))
    if not len(a):
        return counts
    # Orbits in groups, so that the arcs of one group's pairs stay well below a million.
    group = max(1, 4500 // grid)
    for start in range(0, len(a), group):
        part = slice(start, start + group)
        counts[part] = _count_below(a[part], e[part], inc[part], w, nodes, planet, limit)
    return counts / float(grid * len(nodes))


# Arcs of the asteroid's orbit in its argument of latitude phi (rad from the ascending node on
# the planet's plane): the first level's, the pieces an undecided arc is cut into at each further
# level, how many levels bound the asteroid's side alone (for every node at once) and how many
# then bound each (argument of perihelion, node) pair; after the last level the exact MOID decides.
_FIRST_ARCS = 8
_CUT = 4
_ASTEROID_LEVELS = 2
_PAIR_LEVELS = 7


def _contains(lo: np.ndarray, hi: np.ndarray, at: float, period: float) -> np.ndarray:
    """Whether [lo, hi] holds at + k period for some whole k."""
    return np.ceil((lo - at) / period) * period + at <= hi


def _radius_range(p: Union[float, np.ndarray], e: Union[float, np.ndarray], f0: np.ndarray,
                  f1: np.ndarray) -> Tuple[np.ndarray, np.ndarray]:
    """Smallest and largest distance from the Sun (AU) on the true anomalies [f0, f1] of conics
    p / (1 + e cos f): at the ends, or the perihelion or aphelion when the arc holds it."""
    r0, r1 = p / (1 + e * np.cos(f0)), p / (1 + e * np.cos(f1))
    lo = np.where(_contains(f0, f1, 0.0, 2 * math.pi), p / (1 + e), np.minimum(r0, r1))
    hi = np.where(_contains(f0, f1, math.pi, 2 * math.pi), p / (1 - e), np.maximum(r0, r1))
    return lo, hi


class _Arcs:
    """Arcs phi in [phi0, phi1] of asteroid orbits in the planet's frame (semi-latus rectum p,
    e, mutual inclination inc, argument of perihelion w), with what bounds their distance to the
    planet's orbit whatever the node: ranges of the height z over the planet's plane, of the
    distance rho from the Sun in projection and of the longitude l from the node, and the arc's
    middle point.

    The lower bound rests on this: a point at height z, distance rho in projection and
    longitude theta (from the planet's perihelion) is at least sqrt(z^2 + (rho - r_p(theta))^2 /
    (1 + m^2)) from the planet's orbit, with m = k pi / (2 sqrt(rho q_p)) and k the largest
    |dr_p / dtheta|, at most p_p e_p / (1 - e_p)^2: a planet point at longitude theta + d lies at
    sqrt((rho - r)^2 + 4 rho r sin^2(d / 2)) from the projection while |r_p(theta) - r| <= k |d|
    <= k pi |sin(d / 2)|, and Cauchy-Schwarz does the rest. For the Earth m is below 0.03. The
    ranges over an arc come from its ends, and from the perihelion, aphelion and the highest
    and lowest latitudes where the arc holds them."""

    def __init__(self, p: np.ndarray, e: np.ndarray, inc: np.ndarray, w: np.ndarray, phi0: np.ndarray,
                 phi1: np.ndarray, planet: Planet) -> None:
        self.p, self.e, self.inc, self.w, self.phi0, self.phi1 = p, e, inc, w, phi0, phi1
        sin_i, cos_i = np.sin(inc), np.cos(inc)
        r_lo, r_hi = _radius_range(p, e, phi0 - w, phi1 - w)
        s0, s1 = np.abs(np.sin(phi0)), np.abs(np.sin(phi1))
        s_min = np.where(_contains(phi0, phi1, 0.0, math.pi), 0.0, np.minimum(s0, s1))
        s_max = np.where(_contains(phi0, phi1, 0.5 * math.pi, math.pi), 1.0, np.maximum(s0, s1))
        self.z_min = r_lo * s_min * sin_i
        self.rho_lo = r_lo * np.sqrt(np.maximum(0.0, 1 - (s_max * sin_i) ** 2))
        self.rho_hi = r_hi * np.sqrt(np.maximum(0.0, 1 - (s_min * sin_i) ** 2))
        self.pp, self.ep = planet.a * (1 - planet.e ** 2), planet.e
        k = self.pp * self.ep / (1 - self.ep) ** 2
        with np.errstate(divide="ignore", invalid="ignore"):
            self.m2 = np.where(self.rho_lo > 0, (k * math.pi) ** 2 / (4 * self.rho_lo * self.pp / (1 + self.ep)),
                               np.inf)
        self._at_nodes = False

    def _for_nodes(self) -> None:
        """What bounds at given nodes need besides: the range of longitudes and the middle point."""
        if self._at_nodes:
            return
        self._at_nodes = True
        phi0, phi1 = self.phi0, self.phi1
        cos_i = np.cos(self.inc)
        # Longitude from the node, atan2(cos i sin phi, cos phi): monotonic in phi (rising for a
        # prograde orbit). An arc whose longitudes cannot be told in order (an inclination near
        # 90 degrees) is taken to reach every longitude.
        l0 = np.arctan2(cos_i * np.sin(phi0), np.cos(phi0))
        span = np.mod(np.arctan2(cos_i * np.sin(phi1), np.cos(phi1)) - l0 + math.pi, 2 * math.pi) - math.pi
        self.l_lo, self.l_hi = np.minimum(l0, l0 + span), np.maximum(l0, l0 + span)
        self.every = np.abs(span) > 0.5 * math.pi
        mid = 0.5 * (phi0 + phi1)
        r = self.p / (1 + self.e * np.cos(mid - self.w))
        sm = np.sin(mid)
        s_i = sm * np.sin(self.inc)
        self.z_mid = r * s_i
        self.rho_mid = r * np.sqrt(np.maximum(0.0, 1 - s_i * s_i))
        self.l_mid = np.arctan2(cos_i * sm, np.cos(mid))

    def _lower(self, gap: np.ndarray, at: Union[slice, np.ndarray]) -> np.ndarray:
        in_plane = np.where(self.rho_lo[at] > 0, gap * gap / (1 + self.m2[at]), 0.0)
        return np.sqrt(self.z_min[at] ** 2 + in_plane)

    def lower_anywhere(self) -> np.ndarray:
        """A distance no point of each arc comes closer to the planet's orbit than, at every node:
        the planet anywhere in its range of distances."""
        gap = np.maximum(0.0, np.maximum(self.rho_lo - self.pp / (1 - self.ep), self.pp / (1 + self.ep) - self.rho_hi))
        return self._lower(gap, slice(None))

    def bounds_at(self, arc: np.ndarray, node: np.ndarray) -> Tuple[np.ndarray, np.ndarray]:
        """For arcs `arc` at nodes `node` (rad from the planet's perihelion): a distance no point
        of the arc comes closer to the planet's orbit than, and the distance from the arc's middle
        point to the planet point at its longitude (a distance between two orbit points, so never
        below the MOID)."""
        self._for_nodes()
        t0, t1 = node + self.l_lo[arc], node + self.l_hi[arc]
        rp_lo, rp_hi = _radius_range(self.pp, self.ep, t0, t1)
        every = self.every[arc]
        rp_lo = np.where(every, self.pp / (1 + self.ep), rp_lo)
        rp_hi = np.where(every, self.pp / (1 - self.ep), rp_hi)
        gap = np.maximum(0.0, np.maximum(self.rho_lo[arc] - rp_hi, rp_lo - self.rho_hi[arc]))
        # The upper bound: the distance from the arc's middle point to the planet point at its
        # longitude.
        rp = self.pp / (1 + self.ep * np.cos(node + self.l_mid[arc]))
        return self._lower(gap, arc), np.sqrt(self.z_mid[arc] ** 2 + (self.rho_mid[arc] - rp) ** 2)

    def nodes_within_reach(self, nodes: np.ndarray, limit: float) -> Tuple[np.ndarray, np.ndarray]:
        """The (arc, node index) pairs whose lower bound (bounds_at) may lie below limit, as two
        index arrays: the nodes (evenly spaced) at which some planet longitude under the arc has
        a distance r_p within reach of the arc's distances, [rho_lo - G, rho_hi + G] with
        G = sqrt((limit^2 - z_min^2) (1 + m^2)). Worked out from the planet longitudes where r_p
        lies in that band, so that the far more numerous nodes out of reach are never formed; a
        pair may come twice, and a few more than needed may come (never fewer)."""
        self._for_nodes()
        pp, ep = self.pp, self.ep
        with np.errstate(divide="ignore", invalid="ignore"):
            reach = np.sqrt(np.maximum(0.0, limit * limit - self.z_min ** 2) * (1 + self.m2))
            r1, r2 = self.rho_lo - reach, self.rho_hi + reach
            # Planet longitudes theta with r_p in [r1, r2]: cos theta in [c1, c2].
            c1 = (pp / r2 - 1) / ep if ep > 0 else np.where(r2 >= pp, -np.inf, np.inf)
            c2 = np.where(r1 > 0, (pp / r1 - 1) / ep if ep > 0 else np.where(r1 <= pp, np.inf, -np.inf), np.inf)
        alpha1 = np.arccos(np.clip(c2, -1.0, 1.0))
        alpha2 = np.arccos(np.clip(c1, -1.0, 1.0))
        none = (c1 > 1) | (c2 < -1)
        every = self.every | ~np.isfinite(reach)
        spacing = nodes[1] - nodes[0] if len(nodes) > 1 else 2 * math.pi
        slack = 1e-9
        arcs, picked = [], []
        # Nodes with [node + l_lo, node + l_hi] meeting [alpha1, alpha2] or [-alpha2, -alpha1].
        for lo, hi in ((alpha1 - self.l_hi, alpha2 - self.l_lo), (-alpha2 - self.l_hi, -alpha1 - self.l_lo)):
            lo = np.where(every, 0.0, lo - slack)
            hi = np.where(every, 2 * math.pi - spacing / 2, hi + slack)
            j0 = np.ceil((lo - nodes[0]) / spacing).astype(np.int64)
            j1 = np.floor((hi - nodes[0]) / spacing).astype(np.int64)
            count = np.where(none & ~every, 0, np.clip(j1 - j0 + 1, 0, len(nodes)))
            which = np.repeat(np.arange(len(self.p)), count)
            offset = np.arange(int(count.sum())) - np.repeat(np.cumsum(count) - count, count)
            arcs.append(which)
            picked.append(np.mod(j0[which] + offset, len(nodes)))
            if ep == 0:
                break   # a circle: the band holds every longitude or none
        return np.concatenate(arcs), np.concatenate(picked)

    def take(self, arc: np.ndarray, planet: Planet) -> "_Arcs":
        """The arcs `arc` alone."""
        return _Arcs(self.p[arc], self.e[arc], self.inc[arc], self.w[arc], self.phi0[arc], self.phi1[arc], planet)

    def cut(self, arc: np.ndarray, planet: Planet) -> "_Arcs":
        """The arcs `arc`, each cut into _CUT equal pieces (piece j of arc k at index k _CUT + j)."""
        step = (self.phi1[arc] - self.phi0[arc]) / _CUT
        phi0 = (self.phi0[arc][:, None] + step[:, None] * np.arange(_CUT)[None, :]).ravel()
        phi1 = phi0 + np.repeat(step, _CUT)
        p, e, inc, w = (np.repeat(x[arc], _CUT) for x in (self.p, self.e, self.inc, self.w))
        return _Arcs(p, e, inc, w, phi0, phi1, planet)


def _node_distance_pairs(p: np.ndarray, e: np.ndarray, w: np.ndarray, nodes: np.ndarray,
                         planet: Planet) -> np.ndarray:
    """The smaller of the two nodal distances (AU) of each (orbit, w, node), shape (orbits, w,
    nodes): at the ascending node the asteroid's true anomaly is -w and the planet's the node
    (counted from its perihelion), at the descending one both half a turn on."""
    pp, ep = planet.a * (1 - planet.e ** 2), planet.e
    best = np.full((len(p), len(w), len(nodes)), np.inf)
    for half in (0.0, math.pi):
        r_a = p[:, None, None] / (1 + e[:, None, None] * np.cos(half - w)[None, :, None])
        r_p = pp / (1 + ep * np.cos(nodes + half))[None, None, :]
        best = np.minimum(best, np.abs(r_a - r_p))
    return best


def _count_below(a: np.ndarray, e: np.ndarray, inc: np.ndarray, w: np.ndarray, nodes: np.ndarray, planet: Planet,
                 limit: float) -> np.ndarray:
    """For each orbit, how many of the (w, node) pairs put its exact MOID below limit."""
    n_orbits, n_w, n_nodes = len(a), len(w), len(nodes)
    p = a * (1 - e * e)
    with np.errstate(all="ignore"):
        # The asteroid's side alone: against the planet's whole range of distances, an arc that
        # cannot come within the limit at any node is left out for every node at once.
        width = 2 * math.pi / _FIRST_ARCS
        orbit = np.repeat(np.arange(n_orbits), n_w * _FIRST_ARCS)
        wi = np.tile(np.repeat(np.arange(n_w), _FIRST_ARCS), n_orbits)
        phi0 = np.tile(np.arange(_FIRST_ARCS) * width, n_orbits * n_w)
        arcs = _Arcs(p[orbit], e[orbit], inc[orbit], w[wi], phi0, phi0 + width, planet)
        for level in range(_ASTEROID_LEVELS + 1):
            near = np.nonzero(~(arcs.lower_anywhere() >= limit))[0]
            pairs_of = (orbit[near] * n_w + wi[near]) * n_nodes
            if level == _ASTEROID_LEVELS:
                break
            arcs, orbit, wi = arcs.cut(near, planet), np.repeat(orbit[near], _CUT), np.repeat(wi[near], _CUT)
        # Pairs below the limit at once: the distance between the two orbits' points on a line of
        # nodes (one direction from the Sun) is never below the MOID.
        below = (_node_distance_pairs(p, e, w, nodes, planet) < limit).ravel()
        # Each arc left, at the nodes where the planet's orbit passes within reach of it, for the
        # pairs (orbit, w, node) not settled yet.
        arcs = arcs.take(near, planet)
        arc, ni = arcs.nodes_within_reach(nodes, limit)
        pair = pairs_of[arc] + ni
        open_ = ~below[pair]
        arc, pair = arc[open_], pair[open_]
        node = nodes[pair % n_nodes]
        for level in range(_PAIR_LEVELS):
            if not len(pair):
                break
            lower, upper = arcs.bounds_at(arc, node)
            below[pair[upper < limit]] = True
            # Arcs that may still come within the limit, of pairs not yet known to be below it.
            keep = ~(lower >= limit) & ~below[pair]
            arc, pair, node = arc[keep], pair[keep], node[keep]
            if level == _PAIR_LEVELS - 1:
                break
            # Each arc is cut once, however many nodes it is still open at.
            parents, inverse = np.unique(arc, return_inverse=True)
            arcs = arcs.cut(parents, planet)
            arc = (inverse[:, None] * _CUT + np.arange(_CUT)[None, :]).ravel()
            pair, node = np.repeat(pair, _CUT), np.repeat(node, _CUT)
    # Pairs whose bounds still straddle the limit: the exact MOID.
    left = np.unique(pair)
    if len(left):
        o = left // (n_w * n_nodes)
        moid = moid_planet_frame(a[o], e[o], inc[o], w[(left // n_nodes) % n_w], nodes[left % n_nodes], planet)
        below[left[moid < limit]] = True
    return below.reshape(n_orbits, n_w * n_nodes).sum(axis=1).astype(float)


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
    stop = t[-1] + planet.output_interval if end is None else min(max(end, t[-1]), t[-1] + planet.output_interval)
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
