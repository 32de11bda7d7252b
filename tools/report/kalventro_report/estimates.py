"""Estimates from a run's files: outcome and end time, collision probability by super-sizing the
Hill sphere with its bootstrap interval, the Opik-Wetherill probability for the starting orbit
and averaged along the run's path, the MOID's time below the Hill radius, the impact-parameter
self-check, Kaplan-Meier survival and the cumulative incidence of each way a run ends.

Units: AU, yr, AU/yr and AU^3/yr^2 inside; km/s and degrees only where the files carry them.
"""
from __future__ import annotations

import math
from dataclasses import dataclass, field
from typing import Dict, List, Optional, Sequence, Tuple

import numpy as np

from .planets import GM_SUN, KMS, Planet
from .reader import Evolution, Ovalis, Passages, Run
from .stats import Z95

# The register writes speeds above this as this (km/s): such a speed is a lower bound only.
SPEED_CLAMP = 99.99
# The register writes q / R with one decimal: a printed 0.0 is anywhere in [0, ZERO_Q_R).
ZERO_Q_R = 0.05
# Bootstrap resamples, and the fixed seed that makes a summary the same on every start.
RESAMPLES = 4000
SEED = 20140
# A single run's block bootstrap cuts its time into this many blocks.
BLOCKS = 20


# ---------------------------------------------------------------- per-run outcome and end time

@dataclass
class Outcome:
    kind: str                       # survived, incomplete, collided, sun, ejected
    end: Optional[float] = None     # removal or censoring time (yr); None when the files do not say
    bracket: Optional[Tuple[float, float]] = None  # (earliest, latest) end time (yr)
    censored: bool = True           # True when the asteroid was still there at `end`
    notes: List[str] = field(default_factory=list)


def run_outcome(run: Run, evolution: Optional[Evolution] = None,
                ovalis: Optional[Ovalis] = None, total_time: Optional[float] = None) -> Outcome:
    """Outcome of one register run; `evolution` and `ovalis` only for the run that wrote them.
    `total_time` is the run's total time when shorter than the planet's (a study's).

    An event line (fall into the Sun, ejection) carries no time: with evolorb.txt the removal lies
    after the last evolution line and no later than the next output time, and the midpoint is
    taken as the removal time. A collision with the planet leaves only its encounter line (q / R
    below 1), the run's last passage, whose time is the removal time. A passage printed as q / R =
    1.0 is ambiguous (0.95 to 1.05) and is decided by the unrounded value in ovalis.in when there is
    one; otherwise it is not taken as a collision and a note says so."""
    out = Outcome("survived")
    planet = run.planet
    if run.events:
        out.kind = run.events[0]
        out.censored = False
        if len(run.events) > 1:
            out.notes.append(f"{len(run.events)} event lines in one run; the first one is used")
    elif len(run.passages):
        last = run.passages[-1]
        q_r = last.q_r
        if q_r == 1.0 and ovalis is not None and len(ovalis.q_r) == len(run.passages):
            q_r = float(ovalis.q_r[-1])
        if q_r < 1.0:
            out.kind = "collided"
            out.censored = False
            out.end = last.t
            out.bracket = (last.t, last.t)
        elif q_r == 1.0:
            out.notes.append(f"last passage (line {last.line}) printed as q/R = 1.0: may have been a collision")
    if evolution is None or not len(evolution.t) or planet is None:
        if out.kind in ("sun", "ejected"):
            out.notes.append("removal time unknown without this run's evolorb.txt")
        elif out.kind == "survived":
            out.notes.append("end time unknown without this run's evolorb.txt")
        return out
    t_last = float(evolution.t[-1])
    tfin = planet.tfin if total_time is None else min(total_time, planet.tfin)
    if out.kind in ("sun", "ejected"):
        out.bracket = (t_last, t_last + planet.dtsal)
        out.end = 0.5 * (out.bracket[0] + out.bracket[1])
    elif out.kind == "collided":
        assert out.end is not None
        if not t_last <= out.end <= t_last + planet.dtsal:
            out.notes.append("collision time lies outside the last output interval of evolorb.txt")
    elif t_last >= tfin:
        out.end = tfin
        out.bracket = (tfin, tfin)
    else:
        out.kind = "incomplete"
        last_seen = max([t_last] + ([float(run.passages.t.max())] if len(run.passages) else []))
        out.end = last_seen
        out.bracket = (last_seen, tfin)
        out.notes.append(f"run stopped before its end ({tfin:g} yr): counted as surviving to {last_seen:g} yr")
    return out


def evolution_matches(run: Run, evolution: Evolution) -> bool:
    """True when evolorb.txt starts with this run's asteroid: time 0, its planet, its a and e."""
    if not len(evolution.t) or run.planet is None or "a" not in run.header or "e" not in run.header:
        return False
    return bool(evolution.t[0] == 0.0 and evolution.planet[0] == run.planet.number
                and abs(evolution.a[0] - run.header["a"]) <= 1e-3 * max(1.0, abs(run.header["a"]))
                and abs(evolution.e[0] - run.header["e"]) <= 1e-3)


def ovalis_matches(run: Run, ovalis: Ovalis) -> bool:
    """True when ovalis.in holds this run's passages: same count, same q / R to the register's 0.1."""
    return bool(len(ovalis.q_r) == len(run.passages) > 0
                and np.all(np.abs(ovalis.q_r - run.passages.q_r) <= 0.05 + 1e-9))


# ---------------------------------------------------------------- minimum distances

@dataclass
class Distances:
    """The q / R of each passage the estimates use, with the range it may lie in."""
    q_r: np.ndarray          # value used
    low: np.ndarray          # lowest value the files allow
    high: np.ndarray         # highest
    from_ovalis: bool        # True when the unrounded values of ovalis.in are used
    notes: List[str] = field(default_factory=list)


def minimum_distances(passages: Passages, ovalis: Optional[Ovalis] = None) -> Distances:
    """q / R of every passage: ovalis.in's unrounded value when the file holds these passages,
    else the register's, good to 0.05. A printed 0.0 (a direct hit within 0.05 R of the centre)
    is then the interval [0, 0.05): the middle, 0.025, is used and its range kept; nothing is
    ever divided by it."""
    printed = passages.q_r
    if ovalis is not None and len(ovalis.q_r) == len(printed) > 0 \
            and np.all(np.abs(ovalis.q_r - printed) <= 0.05 + 1e-9):
        q = np.array(ovalis.q_r, dtype=float)
        return Distances(q, q, q, True)
    q = np.array(printed, dtype=float)
    low = np.maximum(q - 0.05, 0.0)
    high = q + 0.05
    notes = []
    zero = q == 0.0
    if zero.any():
        q[zero] = 0.5 * ZERO_Q_R
        high[zero] = ZERO_Q_R
        notes.append(f"{int(zero.sum())} passages printed as q/R = 0.0 and not found in ovalis.in: "
                     f"taken as 0.025, the middle of [0, 0.05)")
    return Distances(q, low, high, False, notes)


# ---------------------------------------------------------------- super-sizing the Hill sphere

def v_inf2(q_r: np.ndarray, v_kms: np.ndarray, planet: Planet) -> np.ndarray:
    """Planetocentric speed at infinity squared (AU/yr)^2 from a passage's q / R and speed at q.

    Energy conservation: v_inf^2 = v_q^2 - 2 GM_p / q. A slow passage that was bound to the planet
    (v_inf^2 < 0), and a minimum distance of 0, are taken at v_inf = 0, the limit of strongest
    focusing."""
    q = np.asarray(q_r, dtype=float) * planet.radius
    v = np.asarray(v_kms, dtype=float) * KMS
    with np.errstate(divide="ignore", invalid="ignore"):
        w2 = np.where(q > 0, v * v - 2.0 * planet.gm / np.where(q > 0, q, 1.0), 0.0)
    return np.maximum(w2, 0.0)


def b2(radius: float, vinf2: float, gm: float) -> float:
    """Impact parameter squared (AU^2) of a hyperbolic passage whose minimum distance is `radius`:
    b^2 = r^2 (1 + 2 GM / (r v_inf^2))."""
    return radius * radius + 2.0 * gm * radius / vinf2 if vinf2 > 0 else math.inf


def _focused_ratio(r: np.ndarray, rh: np.ndarray, w2: np.ndarray, gm: float) -> np.ndarray:
    """(b(r) / b(rh))^2 at speed at infinity w2: (r^2 w2 + 2 GM r) / (rh^2 w2 + 2 GM rh)."""
    return (r * r * w2 + 2.0 * gm * r) / (rh * rh * w2 + 2.0 * gm * rh)


def collision_shares(passages: Passages, planet: Planet, q_r: Optional[np.ndarray] = None) -> np.ndarray:
    """Chance that each passage recorded inside the Hill radius had hit the planet, had its impact
    parameter been drawn uniformly over the disc of the passages reaching R_H at the same speed:
    (sigma R / b_H)^2 = (R^2 v^2 + 2 GM R) / (R_H^2 v^2 + 2 GM R_H), with v = v_inf (-> R / R_H
    as v -> 0). R_H is the recording limit at the passage's time (it follows the planet's distance
    from the Sun)."""
    q = passages.q_r if q_r is None else q_r
    w2 = v_inf2(q, passages.v, planet)
    rh = planet.hill_at(passages.t)
    return _focused_ratio(np.full_like(rh, planet.radius), rh, w2, planet.gm)


def impact_fractions(passages: Passages, planet: Planet, q_r: Optional[np.ndarray] = None) -> np.ndarray:
    """b^2 / b_H^2 of each passage: uniform on [0, 1] when impact parameters are uniform in the disc."""
    q = passages.q_r if q_r is None else q_r
    w2 = v_inf2(q, passages.v, planet)
    return _focused_ratio(q * planet.radius, planet.hill_at(passages.t), w2, planet.gm)


def hill_tolerance(planet: Planet) -> float:
    """How far beyond R_H (in planet radii) a recorded passage may print: the register's 0.05 R
    rounding, plus the change of R_H within one step (the simulator tests against R_H at the
    planet's distance at the kick, the line carries the passage's own time): R_H moves with the
    planet's radial speed, at most n a e / sqrt(1 - e^2)."""
    n = math.sqrt((1.0 + planet.mass) * GM_SUN / planet.a ** 3)
    radial = n * planet.a * planet.e / math.sqrt(1.0 - planet.e ** 2)
    factor = planet.hill / planet.a
    return 0.05 + factor * radial * planet.step / planet.radius


def inside_hill(passages: Passages, planet: Planet) -> np.ndarray:
    """Mask of the passages the estimates use: recorded inside R_H, to the register's precision."""
    limit = planet.hill_at(passages.t) / planet.radius + hill_tolerance(planet)
    return passages.q_r <= limit


@dataclass
class Interval:
    low: float
    high: float
    method: str            # "block bootstrap over time", "bootstrap over clones", "compound Poisson"


@dataclass
class Supersizing:
    passages: int               # passages inside R_H used
    expected: float             # expected number of collisions, sum of (sigma R / b_H)^2
    span: Optional[float]       # time covered (yr)
    rate: Optional[float]       # collisions per year
    interval: Optional[Interval]  # 95 % interval of the rate
    poisson_floor: Optional[float]  # compound-Poisson standard error of the rate, sqrt(sum w^2) / span
    intrinsic: Optional[float]  # intrinsic collision probability (km^-2 yr^-1): sum of 1/b_H^2 over span
    notes: List[str] = field(default_factory=list)


@dataclass
class PassageSet:
    """The passages a run's estimates use (inside R_H), their q / R and collision shares."""
    passages: Passages
    q_r: np.ndarray
    shares: np.ndarray
    notes: List[str]


def passage_set(passages: Passages, planet: Planet, ovalis: Optional[Ovalis] = None) -> PassageSet:
    """One set of passages for super-sizing, the self-check and the pictures alike."""
    dist = minimum_distances(passages, ovalis)
    notes = list(dist.notes)
    keep = inside_hill(passages, planet)
    if not keep.all():
        notes.append(f"{int((~keep).sum())} passages beyond the Hill radius left out")
    # All inside (the usual case): the same columns, not a copy of each.
    used = passages if keep.all() else passages[keep]
    q = dist.q_r if keep.all() else dist.q_r[keep]
    shares = collision_shares(used, planet, q)
    zero = (used.q_r == 0.0) & (not dist.from_ovalis)
    if np.any(zero):
        lo = collision_shares(used[zero], planet, np.full(int(zero.sum()), ZERO_Q_R))
        hi = collision_shares(used[zero], planet, np.zeros(int(zero.sum())))
        notes.append(f"their shares lie between {lo.min():.3g} and {hi.max():.3g} each")
    clamped = int((used.v >= SPEED_CLAMP).sum())
    if clamped:
        notes.append(f"{clamped} passages at the register's speed clamp (99.99 km/s): their share is an upper bound")
    return PassageSet(used, q, shares, notes)


def _intrinsic(ps: PassageSet, planet: Planet, span: float) -> float:
    """Intrinsic collision probability (km^-2 yr^-1): collisions per year per km^2 of target
    radius squared without focusing, sum over passages of 1 / b_H^2 (km^-2) over the time."""
    w2 = v_inf2(ps.q_r, ps.passages.v, planet)
    rh = planet.hill_at(ps.passages.t)
    with np.errstate(divide="ignore"):
        bh2 = np.where(w2 > 0, rh * rh + 2.0 * planet.gm * rh / np.where(w2 > 0, w2, 1.0), np.inf)
    bh2_km = bh2 / planet.radius ** 2 * planet.radius_km ** 2
    return float(np.sum(1.0 / bh2_km) / span)


def _with_floor(rate: float, lo: float, hi: float, floor: float) -> Tuple[float, float]:
    return max(0.0, min(lo, rate - Z95 * floor)), max(hi, rate + Z95 * floor)


def supersizing(ps: PassageSet, planet: Planet, span: Optional[float]) -> Supersizing:
    """One run: the sum of shares over the time covered, its 95 % interval from a block bootstrap
    over time (passages come in clusters while the MOID stays small, so they are not
    independent: the run's time is cut into BLOCKS blocks, drawn again with replacement),
    never narrower than the compound-Poisson interval sqrt(sum w^2)."""
    expected = float(ps.shares.sum())
    notes = list(ps.notes)
    if not span or span <= 0:
        return Supersizing(len(ps.shares), expected, span, None, None, None, None, notes)
    rate = expected / span
    if not len(ps.shares):
        return Supersizing(0, 0.0, span, 0.0, None, None, 0.0, notes)
    floor = math.sqrt(float(np.sum(ps.shares ** 2))) / span
    block = np.minimum((ps.passages.t / span * BLOCKS).astype(int), BLOCKS - 1)
    per_block = np.bincount(np.clip(block, 0, BLOCKS - 1), weights=ps.shares, minlength=BLOCKS)
    rng = np.random.default_rng(SEED)
    draws = per_block[rng.integers(0, BLOCKS, size=(RESAMPLES, BLOCKS))].sum(axis=1) / span
    lo, hi = np.percentile(draws, [2.5, 97.5])
    lo, hi = _with_floor(rate, float(lo), float(hi), floor)
    return Supersizing(len(ps.shares), expected, span, rate,
                       Interval(lo, hi, f"block bootstrap over time ({BLOCKS} blocks)"), floor,
                       _intrinsic(ps, planet, span), notes)


def pooled_supersizing(sets: Sequence[PassageSet], spans: Sequence[float], planet: Planet) -> Supersizing:
    """Several clones: the pooled rate sum of shares / sum of times, its 95 % interval from a
    bootstrap over clones (each clone's expected collisions and time drawn together), never
    narrower than the compound-Poisson interval."""
    expected = np.array([float(s.shares.sum()) for s in sets])
    span_arr = np.asarray(spans, dtype=float)
    total = float(span_arr.sum())
    notes = sorted({n for s in sets for n in s.notes if "beyond" not in n and "clamp" not in n})
    left = sum(int(n.split()[0]) for s in sets for n in s.notes if "beyond the Hill radius" in n)
    if left:
        notes.append(f"{left} passages beyond the Hill radius left out")
    clamped = sum(int(n.split()[0]) for s in sets for n in s.notes if "clamp" in n)
    if clamped:
        notes.append(f"{clamped} passages at the register's speed clamp (99.99 km/s): their share is an upper bound")
    count = sum(len(s.shares) for s in sets)
    if total <= 0:
        return Supersizing(count, float(expected.sum()), None, None, None, None, None, notes)
    rate = float(expected.sum()) / total
    if count == 0:
        return Supersizing(0, 0.0, total, 0.0, None, None, 0.0, notes)
    floor = math.sqrt(sum(float(np.sum(s.shares ** 2)) for s in sets)) / total
    rng = np.random.default_rng(SEED)
    k = len(sets)
    pick = rng.integers(0, k, size=(RESAMPLES, k))
    draws = expected[pick].sum(axis=1) / span_arr[pick].sum(axis=1)
    lo, hi = np.percentile(draws, [2.5, 97.5])
    lo, hi = _with_floor(rate, float(lo), float(hi), floor)
    joined = PassageSet(Passages.concat(s.passages for s in sets), np.concatenate([s.q_r for s in sets]),
                        np.concatenate([s.shares for s in sets]), [])
    return Supersizing(count, float(expected.sum()), total, rate,
                       Interval(lo, hi, f"bootstrap over clones ({k} clones)"), floor,
                       _intrinsic(joined, planet, total), notes)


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


def _height_density(b: np.ndarray, z_max: np.ndarray) -> np.ndarray:
    """Mean, over an upright disc of radius b centred in the plane, of the density in height
    1 / (pi sqrt(Z^2 - z^2)) of a body at heights Z sin(u), u uniform:
    (2 / (pi^2 b^2)) * integral of sqrt(b^2 - z^2) / sqrt(Z^2 - z^2) dz, which is
    4 E(k^2) / (pi^2 b) for k = Z / b <= 1, and 4 (E(m) - (1 - m) K(m)) / (pi^2 Z m) for
    m = (b / Z)^2 < 1 (complete elliptic integrals, parameter m), -> 1 / (pi Z) (1 + m / 8)."""
    from scipy import special

    b, z_max = np.broadcast_arrays(np.asarray(b, dtype=float), np.asarray(z_max, dtype=float))
    low = z_max <= b
    with np.errstate(divide="ignore", invalid="ignore"):
        k2 = np.where(low, (z_max / b) ** 2, 0.0)
        m = np.where(low, 0.0, (b / np.where(low, 1.0, z_max)) ** 2)
        exact = 4 * (special.ellipe(m) - (1 - m) * special.ellipk(m)) / (math.pi ** 2 * z_max * m)
        series = (1 + m / 8) / (math.pi * z_max)
        high_value = np.where(m < 1e-4, series, exact)
    return np.where(low, 4 * special.ellipe(k2) / (math.pi ** 2 * b), high_value)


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
    out = np.zeros_like(r)
    for sign in (1.0, -1.0):
        u = np.sqrt((vr - sign * vrp) ** 2 + (vt * np.cos(inc) - vtp) ** 2 + (vt * s_i) ** 2)
        # pi b^2 U with b^2 = s^2 (1 + 2 GM_p / (s U^2)): the focused cross-section.
        b2 = radius * radius + 2.0 * gm_p * radius / (u * u)
        out = out + 0.5 * math.pi * b2 * u * _height_density(np.sqrt(b2), r * s_i)
    return in_plane * out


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
    circular planet this is Opik's tau^2 U / (pi sin I |U_x|) per asteroid revolution."""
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
               gm_p: float = 0.0, gm: float = GM_SUN, nodes: int = 128) -> np.ndarray:
    """opik_rate for many orbits at once (arrays a, e, inc of valid ellipses), for the path average.

    The planet's average is written over its distance r, with the planet's distance distribution
    r / (pi a_p sqrt((r - q_p)(Q_p - r))); the integral runs over the overlap of the two bodies'
    ranges of distance, whose ends are 1/sqrt points of the integrand. r = c + h cos(theta) turns
    both into smooth factors, and the midpoint rule in theta (Gauss-Chebyshev) converges fast."""
    with np.errstate(all="ignore"):     # a huge ellipse overflows to a rate of 0
        return _opik_rates(np.asarray(a, dtype=float), np.asarray(e, dtype=float), np.asarray(inc, dtype=float),
                           a_p, e_p, radius, gm_p, gm, nodes)


def _opik_rates(a: np.ndarray, e: np.ndarray, inc: np.ndarray, a_p: float, e_p: float, radius: float,
                gm_p: float, gm: float, nodes: int) -> np.ndarray:
    q, big_q = a * (1 - e), a * (1 + e)
    if e_p == 0.0:
        d = (a_p - q) * (big_q - a_p)
        with np.errstate(divide="ignore", invalid="ignore"):
            out = _density_flux(np.full_like(a, a_p), a, e, inc, a_p, e_p, radius, gm_p, gm) / np.sqrt(d)
        return np.where(d > 0, out, 0.0)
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
        vals = _density_flux(r, *col, a_p, e_p, radius, gm_p, gm) * planet_share / root * dr
        total = np.where(meet, np.nansum(vals, axis=1), 0.0)
    return total


@dataclass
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
    free = opik_rate(a, e, inc, planet.a, planet.e, planet.radius, 0.0)
    return Opik(math.degrees(inc),
                opik_rate(a, e, inc, planet.a, planet.e, planet.radius, planet.gm),
                free,
                opik_rate(a, e, inc, planet.a, planet.e, planet.hill, planet.gm),
                free / planet.radius_km ** 2)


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
    p, p_p = a * (1 - e * e), planet.a * (1 - planet.e ** 2)
    best: np.ndarray = np.asarray(np.inf)
    for f_node, lam in ((-argper, node), (math.pi - argper, node + math.pi)):
        r_a = p / (1 + e * np.cos(f_node))
        r_p = p_p / (1 + planet.e * np.cos(lam))
        ar, at = e * np.sin(f_node) / np.sqrt(p), (1 + e * np.cos(f_node)) / np.sqrt(p)
        pr, pt = planet.e * np.sin(lam) / math.sqrt(p_p), (1 + planet.e * np.cos(lam)) / math.sqrt(p_p)
        an, atc = at * np.sin(inc), at * np.cos(inc)
        cross = np.sqrt(an * an * (pr * pr + pt * pt) + (ar * pt - atc * pr) ** 2)
        dist = np.abs((r_a - r_p) * an * pt) / cross
        best = np.minimum(best, np.where(r_a > 0, dist, np.inf))
    return best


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
    `limit` (AU), for each orbit of the arrays a, e, inc (mutual, rad)."""
    a, e, inc = (np.asarray(x, dtype=float)[:, None, None] for x in (a, e, inc))
    w = (np.arange(grid) + 0.5) * 2 * math.pi / grid
    moid = linear_moid(a, e, inc, w[None, :, None], w[None, None, ::4], planet)
    return (moid < limit).mean(axis=(1, 2))


@dataclass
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

    free = mean(opik_rates(av, ev, iv, planet.a, planet.e, planet.radius, 0.0))
    below = float(np.sum(weight * (np.asarray(evolution.moid) < planet.hill)) / float(weight.sum()))
    # The uniform-angle fraction changes slowly along the path: every k-th line is enough.
    k = max(1, len(av) // 100)
    sub = slice(0, None, k)
    wsub = np.add.reduceat(wv, np.arange(0, len(wv), k))
    uni = moid_uniform_fraction(av[sub], ev[sub], iv[sub], planet, planet.hill)
    return PathOpik(int(valid.sum()), int((~valid).sum()), span,
                    mean(opik_rates(av, ev, iv, planet.a, planet.e, planet.radius, planet.gm)), free,
                    mean(opik_rates(av, ev, iv, planet.a, planet.e, planet.hill, planet.gm)),
                    free / planet.radius_km ** 2, below, float(np.sum(uni * wsub) / wsub.sum()))


# ---------------------------------------------------------------- self-check

@dataclass
class SelfCheck:
    n: int
    statistic: Optional[float]
    pvalue: Optional[float]
    fractions: np.ndarray


def ks_uniform(x: np.ndarray) -> Tuple[float, float]:
    """Kolmogorov-Smirnov distance of sample x from the uniform law on [0, 1], and its p-value."""
    from scipy import stats  # imported here: scipy's start-up cost only when it is needed

    x = np.sort(np.asarray(x, dtype=float))
    n = len(x)
    k = np.arange(1, n + 1)
    d = float(max(np.max(k / n - x), np.max(x - (k - 1) / n)))
    return d, float(stats.kstwo.sf(d, n))


def self_check(ps: PassageSet, planet: Planet, minimum: int = 20) -> SelfCheck:
    """b^2 / b_H^2 of the same passages super-sizing uses, clipped to 1 (a passage recorded just
    beyond R_H, within the register's precision, is at the disc's edge)."""
    fr = np.minimum(impact_fractions(ps.passages, planet, ps.q_r), 1.0)
    if len(fr) < minimum:
        return SelfCheck(len(fr), None, None, fr)
    d, p = ks_uniform(fr)
    return SelfCheck(len(fr), d, p, fr)


# ---------------------------------------------------------------- Kaplan-Meier

@dataclass
class Survival:
    times: List[float]      # distinct removal times (yr)
    at_risk: List[int]      # runs still there just before each time
    removed: List[int]      # runs removed at each time
    s: List[float]          # survival just after each time
    se: List[float]         # Greenwood standard error of s
    low: List[float]        # 95 % log-log band of s
    high: List[float]
    median: Optional[float]
    median_ci: Tuple[Optional[float], Optional[float]]  # None where the band does not cross 1/2
    tau: float              # the restricted mean runs to this time (yr)
    rmst: float             # restricted mean survival time (yr)
    rmst_ci: Tuple[float, float]  # 95 % interval, within [0, tau]
    n: int
    events: int


def kaplan_meier(times: Sequence[float], removed: Sequence[bool], tau: Optional[float] = None,
                 z: float = Z95) -> Survival:
    """Product-limit survival of runs with end `times`, `removed` True for a removal and False for a
    censored run (still there at its end). A censored run at a removal time is counted at risk at
    that time. Greenwood's variance for S, the band on log(-log S) (it stays inside [0, 1] and
    is right where S is near 0 or 1); the restricted mean to tau (default the latest time) is
    the area under S, its variance sum_j A_j^2 d_j / (n_j (n_j - d_j)) with A_j the area from t_j to tau.
    Sorting makes it n log n."""
    t = np.asarray(times, dtype=float)
    d = np.asarray(removed, dtype=bool)
    if tau is None:
        tau = float(t.max()) if len(t) else 0.0
    ev_times, d_j = np.unique(t[d], return_counts=True)
    sorted_t = np.sort(t)
    n_j = (len(t) - np.searchsorted(sorted_t, ev_times, side="left")).astype(float)
    d_j = d_j.astype(float)
    s = np.cumprod(1 - d_j / n_j)
    with np.errstate(divide="ignore", invalid="ignore"):
        g = np.cumsum(np.where(n_j > d_j, d_j / (n_j * (n_j - d_j)), np.inf))
        # Once every run at risk is removed S is 0 and so is its error.
        se = np.where(s == 0, 0.0, s * np.sqrt(np.where(np.isfinite(g), g, 0.0)))
        spread = z * np.sqrt(np.where(np.isfinite(g), g, 0.0)) / np.abs(np.log(s))
        low = np.where((s > 0) & (s < 1), s ** np.exp(spread), s)
        high = np.where((s > 0) & (s < 1), s ** np.exp(-spread), s)

    median = next((float(u) for u, v in zip(ev_times, s) if v <= 0.5), None)
    lo = next((float(u) for u, v in zip(ev_times, low) if v <= 0.5), None)
    hi = next((float(u) for u, v in zip(ev_times, high) if v <= 0.5), None)

    # Area under the step function from 0 to tau, and from each removal time to tau.
    before = ev_times < tau
    knots = np.concatenate([[0.0], ev_times[before], [tau]])
    level = np.concatenate([[1.0], s[before]])
    area = level * np.diff(knots)
    rmst = float(area.sum())
    after = np.cumsum(area[::-1])[::-1]         # area from knots[k] to tau
    a_j = after[1:len(ev_times[before]) + 1]
    ok = n_j[before] > d_j[before]
    var = float(np.sum(np.where(ok, a_j ** 2 * d_j[before] / np.where(ok, n_j[before] * (n_j[before] - d_j[before]), 1.0), 0.0)))
    half = z * math.sqrt(var)
    return Survival([float(u) for u in ev_times], n_j.astype(int).tolist(), d_j.astype(int).tolist(),
                    s.tolist(), se.tolist(), low.tolist(), high.tolist(), median, (lo, hi), tau, rmst,
                    (max(0.0, rmst - half), min(tau, rmst + half)), len(t), int(d.sum()))


# ---------------------------------------------------------------- competing risks

@dataclass
class Incidence:
    kind: str               # collided, sun, ejected
    count: int              # runs that ended this way
    value: float            # cumulative incidence at tau
    se: Optional[float]     # delta-method standard error
    interval: Tuple[float, float]
    method: str


def cumulative_incidence(times: Sequence[float], kinds: Sequence[Optional[str]], tau: float,
                         kind: str, z: float = Z95) -> Incidence:
    """Share of runs that end by `kind` within tau when the other ways of ending compete with it
    and some runs are stopped early (Aalen-Johansen: sum over removal times of S(t-) d_k / n).

    When no run was stopped before tau this is the plain fraction count / n, and its interval is
    Wilson's; otherwise the delta-method variance (Marubini and Valsecchi) on the log(-log) scale."""
    from .stats import wilson95

    t = np.asarray(times, dtype=float)
    kind_arr = np.array([k if k is not None else "" for k in kinds])
    removed = kind_arr != ""
    count = int(np.sum((kind_arr == kind) & (t <= tau)))
    n = len(t)
    if n == 0:
        return Incidence(kind, 0, 0.0, None, (0.0, 1.0), "no runs")
    if not np.any(~removed & (t < tau)):
        return Incidence(kind, count, count / n, math.sqrt(count * (n - count) / n ** 3),
                         wilson95(count, n), "fraction of runs (Wilson interval)")
    ev = np.unique(t[removed & (t <= tau)])
    sorted_t = np.sort(t)
    n_j = (n - np.searchsorted(sorted_t, ev, side="left")).astype(float)
    d_j = np.array([np.sum(removed & (t == u)) for u in ev], dtype=float)
    dk_j = np.array([np.sum((kind_arr == kind) & (t == u)) for u in ev], dtype=float)
    s_after = np.cumprod(1 - d_j / n_j)
    s_before = np.concatenate([[1.0], s_after[:-1]])
    f = np.cumsum(s_before * dk_j / n_j)
    value = float(f[-1]) if len(f) else 0.0
    with np.errstate(divide="ignore", invalid="ignore"):
        diff = value - f
        var = float(np.sum(np.where(n_j > d_j, diff ** 2 * d_j / (n_j * (n_j - d_j)), 0.0)
                           + s_before ** 2 * dk_j * (n_j - dk_j) / n_j ** 3
                           - 2 * diff * s_before * dk_j / (n_j * n_j)))
    se = math.sqrt(max(var, 0.0))
    if 0 < value < 1 and se > 0:
        spread = z * se / (value * abs(math.log(value)))
        interval = (value ** math.exp(spread), value ** math.exp(-spread))
    else:
        interval = (value, value)
    return Incidence(kind, count, value, se, interval, "Aalen-Johansen, log(-log) interval")
