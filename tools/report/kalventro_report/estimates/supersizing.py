"""Collision probability by super-sizing the Hill sphere: every passage inside R_H stands for
impact parameters spread over the disc b < b_H, and hits with chance (sigma R / b_H)^2; the sum
over passages over the time covered, with its bootstrap interval; and the self-check that the
impact parameters were indeed uniform over the disc.
"""
from __future__ import annotations

import math
from dataclasses import dataclass, field
from typing import List, Optional, Sequence, Tuple

import numpy as np

from ..planets import GM_SUN, KMS, Planet
from ..reader import Ovalis, Passages
from ..stats import Z95
from .distances import SPEED_CLAMP, ZERO_Q_R, minimum_distances

# Bootstrap resamples, and the fixed seed that makes a summary the same on every start.
RESAMPLES = 4000
SEED = 20140
# A single run's block bootstrap cuts its time into this many blocks.
BLOCKS = 20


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
    """How far beyond R_H (in planet radii) a recorded passage may print: the register's rounding
    (ZERO_Q_R), plus the change of R_H within one step (the simulator tests against R_H at the
    planet's distance at the kick, the line carries the passage's own time): R_H moves with the
    planet's radial speed, at most n a e / sqrt(1 - e^2)."""
    n = math.sqrt((1.0 + planet.mass) * GM_SUN / planet.a ** 3)
    radial = n * planet.a * planet.e / math.sqrt(1.0 - planet.e ** 2)
    factor = planet.hill / planet.a
    return ZERO_Q_R + factor * radial * planet.step / planet.radius


def inside_hill(passages: Passages, planet: Planet) -> np.ndarray:
    """Mask of the passages the estimates use: recorded inside R_H, to the register's precision."""
    limit = planet.hill_at(passages.t) / planet.radius + hill_tolerance(planet)
    return passages.q_r <= limit


@dataclass
class Interval:
    low: float
    high: float
    method: str            # "block bootstrap over time", "bootstrap over clones", "compound Poisson"


@dataclass(kw_only=True)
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
        notes.append(f"{clamped} passages at the register's speed clamp ({SPEED_CLAMP:g} km/s): "
                     "their share is an upper bound")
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
        return Supersizing(passages=len(ps.shares), expected=expected, span=span, rate=None, interval=None,
                           poisson_floor=None, intrinsic=None, notes=notes)
    rate = expected / span
    if not len(ps.shares):
        return Supersizing(passages=0, expected=0.0, span=span, rate=0.0, interval=None, poisson_floor=None,
                           intrinsic=0.0, notes=notes)
    floor = math.sqrt(float(np.sum(ps.shares ** 2))) / span
    block = np.minimum((ps.passages.t / span * BLOCKS).astype(int), BLOCKS - 1)
    per_block = np.bincount(np.clip(block, 0, BLOCKS - 1), weights=ps.shares, minlength=BLOCKS)
    rng = np.random.default_rng(SEED)
    draws = per_block[rng.integers(0, BLOCKS, size=(RESAMPLES, BLOCKS))].sum(axis=1) / span
    lo, hi = np.percentile(draws, [2.5, 97.5])
    lo, hi = _with_floor(rate, float(lo), float(hi), floor)
    return Supersizing(passages=len(ps.shares), expected=expected, span=span, rate=rate,
                       interval=Interval(lo, hi, f"block bootstrap over time ({BLOCKS} blocks)"),
                       poisson_floor=floor, intrinsic=_intrinsic(ps, planet, span), notes=notes)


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
        notes.append(f"{clamped} passages at the register's speed clamp ({SPEED_CLAMP:g} km/s): "
                     "their share is an upper bound")
    count = sum(len(s.shares) for s in sets)
    if total <= 0:
        return Supersizing(passages=count, expected=float(expected.sum()), span=None, rate=None, interval=None,
                           poisson_floor=None, intrinsic=None, notes=notes)
    rate = float(expected.sum()) / total
    if count == 0:
        return Supersizing(passages=0, expected=0.0, span=total, rate=0.0, interval=None, poisson_floor=None,
                           intrinsic=0.0, notes=notes)
    floor = math.sqrt(sum(float(np.sum(s.shares ** 2)) for s in sets)) / total
    k = len(sets)
    draws = clone_bootstrap(expected, span_arr)
    lo, hi = np.percentile(draws, [2.5, 97.5])
    lo, hi = _with_floor(rate, float(lo), float(hi), floor)
    joined = PassageSet(Passages.concat(s.passages for s in sets), np.concatenate([s.q_r for s in sets]),
                        np.concatenate([s.shares for s in sets]), [])
    return Supersizing(passages=count, expected=float(expected.sum()), span=total, rate=rate,
                       interval=Interval(lo, hi, f"bootstrap over clones ({k} clones)"), poisson_floor=floor,
                       intrinsic=_intrinsic(joined, planet, total), notes=notes)


def clone_bootstrap(expected: np.ndarray, spans: np.ndarray) -> np.ndarray:
    """RESAMPLES bootstrap draws of the pooled rate over clones (each clone's expected collisions
    and time drawn together), from the fixed SEED. The draws are made a batch of resamples at a
    time, so memory does not grow with clones times resamples (4000 x 10 000 indices would be
    320 MB); the generator's stream goes on from one batch to the next, so the draws are those
    of one call, and the interval does not depend on how the clones were read."""
    rng = np.random.default_rng(SEED)
    k = len(expected)
    out = np.empty(RESAMPLES)
    batch = max(1, min(RESAMPLES, 1_000_000 // max(1, k)))
    for start in range(0, RESAMPLES, batch):
        rows = min(batch, RESAMPLES - start)
        pick = rng.integers(0, k, size=(rows, k))
        out[start:start + rows] = expected[pick].sum(axis=1) / spans[pick].sum(axis=1)
    return out


def pooled_supersizing_sums(expected: np.ndarray, squares: Sequence[float], counts: Sequence[int],
                            notes: Sequence[Sequence[str]], inverse_bh2: float, spans: Sequence[float]) -> Supersizing:
    """pooled_supersizing from each clone's sums (expected collisions, sum of squared shares,
    passages, the passage set's notes) and the study's sum of 1 / b_H^2 (km^-2), as a study
    gathers them clone by clone without keeping every passage."""
    span_arr = np.asarray(spans, dtype=float)
    total = float(span_arr.sum())
    pooled_notes = sorted({n for s in notes for n in s if "beyond" not in n and "clamp" not in n})
    left = sum(int(n.split()[0]) for s in notes for n in s if "beyond the Hill radius" in n)
    if left:
        pooled_notes.append(f"{left} passages beyond the Hill radius left out")
    clamped = sum(int(n.split()[0]) for s in notes for n in s if "clamp" in n)
    if clamped:
        pooled_notes.append(f"{clamped} passages at the register's speed clamp ({SPEED_CLAMP:g} km/s): "
                            "their share is an upper bound")
    count = sum(counts)
    if total <= 0:
        return Supersizing(passages=count, expected=float(expected.sum()), span=None, rate=None, interval=None,
                           poisson_floor=None, intrinsic=None, notes=pooled_notes)
    rate = float(expected.sum()) / total
    if count == 0:
        return Supersizing(passages=0, expected=0.0, span=total, rate=0.0, interval=None, poisson_floor=None,
                           intrinsic=0.0, notes=pooled_notes)
    floor = math.sqrt(sum(squares)) / total
    lo, hi = np.percentile(clone_bootstrap(expected, span_arr), [2.5, 97.5])
    lo, hi = _with_floor(rate, float(lo), float(hi), floor)
    return Supersizing(passages=count, expected=float(expected.sum()), span=total, rate=rate,
                       interval=Interval(lo, hi, f"bootstrap over clones ({len(expected)} clones)"),
                       poisson_floor=floor, intrinsic=inverse_bh2 / total, notes=pooled_notes)


# ---------------------------------------------------------------- self-check

@dataclass
class SelfCheck:
    n: int
    statistic: Optional[float]
    pvalue: Optional[float]
    fractions: np.ndarray


def ks_uniform(x: np.ndarray, presorted: bool = False) -> Tuple[float, float]:
    """Kolmogorov-Smirnov distance of sample x from the uniform law on [0, 1], and its p-value.
    `presorted`: x is already in increasing order (a study's millions of passages need no copy).
    The distance is taken a block of a million at a time, so that its working arrays stay small."""
    from scipy import stats  # imported here: scipy's start-up cost only when it is needed

    x = np.asarray(x, dtype=float) if presorted else np.sort(np.asarray(x, dtype=float))
    n = len(x)
    d = 0.0
    block = 1 << 20
    for start in range(0, n, block):
        k = np.arange(start + 1, min(n, start + block) + 1)
        part = x[start:start + block]
        d = max(d, float(np.max(k / n - part)), float(np.max(part - (k - 1) / n)))
    return d, float(stats.kstwo.sf(d, n))


def self_check_of(fractions: np.ndarray, minimum: int = 20, presorted: bool = False) -> SelfCheck:
    """The self-check of b^2 / b_H^2 values already worked out (and clipped), as a study joins them."""
    if len(fractions) < minimum:
        return SelfCheck(len(fractions), None, None, fractions)
    d, p = ks_uniform(fractions, presorted)
    return SelfCheck(len(fractions), d, p, fractions)


def self_check(ps: PassageSet, planet: Planet, minimum: int = 20) -> SelfCheck:
    """b^2 / b_H^2 of the same passages super-sizing uses, clipped to 1 (a passage recorded just
    beyond R_H, within the register's precision, is at the disc's edge)."""
    fr = np.minimum(impact_fractions(ps.passages, planet, ps.q_r), 1.0)
    if len(fr) < minimum:
        return SelfCheck(len(fr), None, None, fr)
    d, p = ks_uniform(fr)
    return SelfCheck(len(fr), d, p, fr)
