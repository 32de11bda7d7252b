"""Two studies of the same clones at two steps (kalventro-ensemble's step_divisor, its
--check-step): does the study's answer change when the step is made smaller?

A clone's history at two steps parts within centuries (the close passages amplify a difference
in the last bits), so the two studies are two samples of the same clones' starting orbits, not
pairs: each statistic's ratio B / A gets a 95 % interval from a bootstrap that resamples the
clones of A and of B apart (one seeded stream, so the same studies give the same figures). A
statistic whose interval holds 1 (or whose difference's holds 0, or whose test gives p >= 0.05)
is the same at the two steps within the studies' own errors; one that does not, differs.

Only finished studies answer the question. A clone is done once it has run the study's total
time or ended before it (collided, fell into the Sun, ejected); while a study has clones not
done, its figures are of the paths so far and the comparison is provisional: it says so first,
names how many clones of each study are done, and restricts the mean lives to the time every
clone has run to (past it an unfinished clone's survival is not known). An interval needs two
clones at least: one clone's figure is printed alone, with no verdict, and the last line never
calls the same what could not be compared.

Everything is worked out from the report's own results (load_study, kaplan_meier, passage_set);
this module only pairs the two studies' figures.
"""
from __future__ import annotations

import math
import os
from dataclasses import dataclass, field
from typing import Dict, List, Optional, Sequence, Tuple

import numpy as np
from scipy import stats as sps

from . import estimates as est
from . import reader
from .api import ReportError, StudyReport, load_study, read_file, shown_path
from .api.folders import STUDY_RECORD, parse_record
from .api.run import own_passages
from .api.study import recorded_planets
from .api.schema import OPTIONAL, JsonObject, Serial
from .planets import PLANETS, Planet
from .stats import wilson95

# Resamples of each ratio's bootstrap, and the stream they are drawn from.
RESAMPLES = 4000
SEED = est.SEED
# Two-sided level of every interval and test.
LEVEL = 0.95
Z = 1.959963984540054
# Relabellings of the clones in the permutation test of the KS distance.
PERMUTATIONS = 1000
# Resamples drawn at a time (their index arrays are resamples x clones).
_BATCH_CELLS = 4_000_000
# The record's keys that do not decide which clones a study holds, only the step they take.
STEP_KEYS = ("step_divisor", "step")
SAME = "same within the interval"
DIFFERS = "differs"
SAME_TEST = "same within the test"
# A clone's outcome while it has not yet run its total time (estimates.run_outcome).
UNFINISHED = "incomplete"
# The exit status of a comparison whose verdict is provisional (a study is unfinished).
PROVISIONAL_STATUS = 3


@dataclass(kw_only=True)
class Side:
    """One of the two studies."""
    folder: str
    step_divisor: int
    step: float            # yr
    clones: int            # clones with an end time
    total_time: float      # yr
    # Of an unfinished study only: its clones done, and the clones its record gives.
    clones_done: Optional[int] = field(default=None, metadata=OPTIONAL)
    clones_recorded: Optional[int] = field(default=None, metadata=OPTIONAL)


@dataclass(kw_only=True)
class RatioResult:
    """A pooled rate of each study, and B / A with its bootstrap interval."""
    name: str
    a: Optional[float]
    b: Optional[float]
    ratio: Optional[float]
    ratio_95: Optional[Tuple[float, float]]
    verdict: str


@dataclass(kw_only=True)
class OutcomeResult:
    kind: str
    a: int
    a_n: int
    a_fraction: float
    b: int
    b_n: int
    b_fraction: float
    difference: float                      # B - A
    difference_95: Tuple[float, float]     # Newcombe's interval from the two Wilson intervals
    p_value: float                         # Fisher's exact test
    verdict: str


@dataclass(kw_only=True)
class LifeResult:
    """Kaplan-Meier mean life restricted to the total time (to less when a study is unfinished),
    and B - A; no intervals when a study has one clone."""
    tau: float
    a: float
    a_95: Optional[Tuple[float, float]]
    b: float
    b_95: Optional[Tuple[float, float]]
    difference: float
    difference_95: Optional[Tuple[float, float]]
    verdict: str


@dataclass(kw_only=True)
class KsResult:
    """Two-sample Kolmogorov-Smirnov distance of q / R_H of the passages inside R_H. Passages come
    in runs of similar geometry within a clone, so the textbook p-value (independent passages) is
    far too small; the verdict takes the p-value of a permutation test that relabels whole clones
    as A or B (PERMUTATIONS relabellings, the fixed seed)."""
    a_passages: int
    b_passages: int
    statistic: Optional[float]
    p_value: Optional[float]          # permutation over clones
    p_independent: Optional[float]    # as if the passages were independent (scipy's ks_2samp)
    verdict: str


@dataclass(kw_only=True)
class Comparison(Serial):
    kind: str
    a: Side
    b: Side
    resamples: int
    seed: int
    ratios: List[RatioResult]
    outcomes: List[OutcomeResult]
    life: Optional[LifeResult]
    q_over_hill: KsResult
    differs: List[str]          # the statistics whose verdict is "differs"
    # The statistics that got no verdict (no ratio, no interval, too few for the test), when any.
    not_compared: Optional[List[str]] = field(default=None, metadata=OPTIONAL)
    # Why the verdict is provisional (a study is unfinished), when it is.
    provisional: Optional[str] = field(default=None, metadata=OPTIONAL)
    # What the comparison warns of (a study against itself, two studies at one step), when any.
    warnings: Optional[List[str]] = field(default=None, metadata=OPTIONAL)


# ---------------------------------------------------------------- the two records

def read_record(folder: str) -> Dict[str, str]:
    """A study folder's record (study-settings.txt) as key -> value; ReportError when the folder
    has none (only two study folders can be compared)."""
    path = os.path.join(folder, STUDY_RECORD)
    try:
        with open(path, "rb") as f:
            data = f.read(64 * 1024 + 1)
    except OSError as err:
        raise ReportError(f"{shown_path(folder)} is not a study folder of kalventro-ensemble: cannot read its "
                          f"{STUDY_RECORD} ({err.strerror or err})") from None
    if len(data) > 64 * 1024:
        raise ReportError(f"{shown_path(path)} is larger than 64 KiB: not a study's settings record")
    record, bad = parse_record(data)
    if record is None:
        raise ReportError(f"{shown_path(path)} is not a study's settings record (line {(bad or '')[:60]!r})")
    if "clones" not in record or "planet" not in record:
        raise ReportError(f"{shown_path(path)} is not a study's settings record (no clones or planet)")
    return record


def _recorded_clones(record: Dict[str, str]) -> int:
    """The number of clones the record gives."""
    try:
        return int(record["clones"])
    except ValueError:
        raise ReportError(f"clones = {record['clones']} is not a whole number") from None


def divisor_of(record: Dict[str, str]) -> int:
    """The record's step divisor: 1 where it has no line (a study at the planet's step)."""
    try:
        return int(record.get("step_divisor", "1"))
    except ValueError:
        raise ReportError(f"step_divisor = {record['step_divisor']} is not a whole number") from None


def settings_differences(a: Dict[str, str], b: Dict[str, str]) -> List[str]:
    """Every setting but the step on which the two records differ, as 'key (X in A, Y in B)'."""
    keys = [k for k in a if k not in STEP_KEYS] + [k for k in b if k not in STEP_KEYS and k not in a]
    return [f"{k} ({a.get(k, 'none')} in A, {b.get(k, 'none')} in B)" for k in keys if a.get(k) != b.get(k)]


# ---------------------------------------------------------------- per-clone figures

@dataclass
class _Clones:
    """Per clone with an end time: its life (yr), passages inside R_H, super-sizing's expected
    collisions, and along its path the Opik-Wetherill rate times the span, the MOID's time
    below R_H and the span (0 where the clone has no path estimate)."""
    life: np.ndarray
    passages: np.ndarray
    expected: np.ndarray
    opik: np.ndarray
    below: np.ndarray
    span: np.ndarray
    removed: np.ndarray


def _clones(report: StudyReport) -> _Clones:
    study = report.study
    assert study is not None
    path = {r.folder: r.this_run.path_opik for r in report.folders if r.this_run is not None}
    rows = study.clones
    paths = [path.get(c.folder) for c in rows]
    ended = {r.folder: r.this_run.censored for r in report.folders if r.this_run is not None}
    return _Clones(
        life=np.array([float(c.life or 0.0) for c in rows]),
        passages=np.array([float(c.passages) for c in rows]),
        expected=np.array([c.expected_supersizing for c in rows]),
        opik=np.array([p.rate * p.span if p is not None else 0.0 for p in paths]),
        below=np.array([p.moid_below_hill * p.span if p is not None else 0.0 for p in paths]),
        span=np.array([p.span if p is not None else 0.0 for p in paths]),
        removed=np.array([not ended.get(c.folder, True) for c in rows]))


def _ratios(a: _Clones, b: _Clones) -> List[RatioResult]:
    """The four pooled rates of each study (sum over clones over sum over clones) and B / A, with
    one bootstrap: each resample draws A's clones and B's apart, and every rate is taken over it."""
    pairs = [("passages inside R_H per clone-year", "passages", "life"),
             ("super-sizing collision probability per year", "expected", "life"),
             ("Opik-Wetherill along the paths, per year", "opik", "span"),
             ("MOID below R_H, share of the time", "below", "span")]

    def of(c: _Clones) -> List[Tuple[np.ndarray, np.ndarray]]:
        return [(getattr(c, num), getattr(c, den)) for _, num, den in pairs]

    sides = (of(a), of(b))
    rng = np.random.default_rng(SEED)
    # Pooled sums in each resample: [side][statistic] -> (numerators, denominators).
    sums = [[(np.zeros(RESAMPLES), np.zeros(RESAMPLES)) for _ in pairs] for _ in sides]
    counts = (len(a.life), len(b.life))
    alone = _alone(*counts)
    batch = max(1, min(RESAMPLES, _BATCH_CELLS // max(counts)))
    # Resamples of one clone are that clone every time: no interval comes of them.
    for start in range(0, RESAMPLES if alone is None else 0, batch):
        k = min(batch, RESAMPLES - start)
        for side, n in enumerate(counts):
            pick = rng.integers(0, n, size=(k, n))
            for s, (num, den) in enumerate(sides[side]):
                sums[side][s][0][start:start + k] = num[pick].sum(axis=1)
                sums[side][s][1][start:start + k] = den[pick].sum(axis=1)

    out: List[RatioResult] = []
    for s, (name, _, _) in enumerate(pairs):
        points = [_rate(float(num.sum()), float(den.sum())) for num, den in (sides[0][s], sides[1][s])]
        pa, pb = points
        if pa is None or pb is None or pa <= 0.0:
            why = "no ratio: " + ("A's value is 0" if pa == 0.0 else "a study has no estimate")
            out.append(RatioResult(name=name, a=pa, b=pb, ratio=None, ratio_95=None, verdict=why))
            continue
        if alone is not None:
            out.append(RatioResult(name=name, a=pa, b=pb, ratio=pb / pa, ratio_95=None, verdict=alone))
            continue
        with np.errstate(divide="ignore", invalid="ignore"):
            ra = sums[0][s][0] / sums[0][s][1]
            rb = sums[1][s][0] / sums[1][s][1]
            r = rb / ra
        r = r[np.isfinite(r)]
        lo, hi = (float(x) for x in np.percentile(r, [100 * (1 - LEVEL) / 2, 100 * (1 + LEVEL) / 2]))
        out.append(RatioResult(name=name, a=pa, b=pb, ratio=pb / pa, ratio_95=(lo, hi),
                               verdict=SAME if lo <= 1.0 <= hi else DIFFERS))
    return out


def _alone(na: int, nb: int) -> Optional[str]:
    """Why no interval can be drawn from studies of na and nb clones (a spread needs two values),
    or None when it can."""
    ones = [side for side, n in (("A", na), ("B", nb)) if n < 2]
    return None if not ones else f"no interval from one clone in {' and '.join(ones)}"


def _rate(num: float, den: float) -> Optional[float]:
    return num / den if den > 0 else None


def _outcomes(ra: StudyReport, rb: StudyReport) -> List[OutcomeResult]:
    assert ra.study is not None and rb.study is not None
    out: List[OutcomeResult] = []
    for kind in ("collided", "sun", "ejected"):
        ka, na = next(((o.count, o.n) for o in ra.study.outcomes if o.kind == kind), (0, ra.study.folders))
        kb, nb = next(((o.count, o.n) for o in rb.study.outcomes if o.kind == kind), (0, rb.study.folders))
        fa, fb = ka / na if na else 0.0, kb / nb if nb else 0.0
        (la, ua), (lb, ub) = wilson95(ka, na), wilson95(kb, nb)
        d = fb - fa
        # Newcombe's hybrid score interval for a difference of two proportions.
        low = d - math.sqrt((fb - lb) ** 2 + (ua - fa) ** 2)
        high = d + math.sqrt((ub - fb) ** 2 + (fa - la) ** 2)
        p = float(sps.fisher_exact([[ka, na - ka], [kb, nb - kb]])[1]) if na and nb else 1.0
        out.append(OutcomeResult(kind=kind, a=ka, a_n=na, a_fraction=fa, b=kb, b_n=nb, b_fraction=fb,
                                 difference=d, difference_95=(low, high), p_value=min(1.0, p),
                                 verdict=SAME_TEST if p >= 1 - LEVEL else DIFFERS))
    return out


def _life(a: _Clones, b: _Clones, tau: float) -> Optional[LifeResult]:
    """The restricted mean lives to tau with kaplan_meier's intervals, and their difference with
    the two variances added (the studies are independent samples)."""
    if not len(a.life) or not len(b.life):
        return None
    alone = _alone(len(a.life), len(b.life))

    def mean_and_sd(c: _Clones) -> Tuple[est.Survival, float]:
        km = est.kaplan_meier(c.life.tolist(), c.removed.tolist(), tau=tau)
        # Its variance, read through an interval so narrow that the clipping to [0, tau] never
        # touches it: the half-width is z times the standard error.
        z = 1e-6
        narrow = est.kaplan_meier(c.life.tolist(), c.removed.tolist(), tau=tau, z=z)
        return km, (narrow.rmst_ci[1] - narrow.rmst_ci[0]) / (2 * z)

    (ka, sa), (kb, sb) = mean_and_sd(a), mean_and_sd(b)
    d = kb.rmst - ka.rmst
    if alone is not None:
        return LifeResult(tau=tau, a=ka.rmst, a_95=None, b=kb.rmst, b_95=None, difference=d, difference_95=None,
                          verdict=alone)
    half = Z * math.hypot(sa, sb)
    return LifeResult(tau=tau, a=ka.rmst, a_95=ka.rmst_ci, b=kb.rmst, b_95=kb.rmst_ci, difference=d,
                      difference_95=(d - half, d + half), verdict=SAME if d - half <= 0.0 <= d + half else DIFFERS)


def q_over_hill(report: StudyReport, planet: Planet) -> List[np.ndarray]:
    """q / R_H of every passage inside R_H of the study's clones (the passages super-sizing uses:
    q from ovalis.in where it holds the run's passages, R_H at the passage's time)."""
    parts: List[np.ndarray] = []
    for r in report.folders:
        if r.this_run is None or r.path is None:
            continue
        folder = os.fsdecode(r.path)
        register = read_file(reader.read_register, os.path.join(folder, "encuentros.txt"))
        if not register.runs:
            continue
        run = register.runs[-1]
        ovalis: Optional[reader.Ovalis] = None
        ov_path = os.path.join(folder, "ovalis.in")
        if os.path.isfile(ov_path):
            candidate = read_file(reader.read_ovalis, ov_path)
            ovalis = candidate if est.ovalis_matches(run, candidate) else None
        # Among several planets, the planet's own passages (as the study's estimates take them).
        passages, ovalis, _ = own_passages(run.passages, planet.number, ovalis)
        ps = est.passage_set(passages, planet, ovalis)
        parts.append(ps.q_r * planet.radius / planet.hill_at(ps.passages.t))
    return parts


def _distance(x: np.ndarray, y: np.ndarray) -> float:
    """The two-sample KS distance of two sorted samples: the largest gap of their distribution
    functions, taken at every value of either."""
    at = np.concatenate([x, y])
    return float(np.max(np.abs(np.searchsorted(x, at, side="right") / len(x)
                               - np.searchsorted(y, at, side="right") / len(y))))


def _ks(parts_a: List[np.ndarray], parts_b: List[np.ndarray]) -> KsResult:
    qa = np.concatenate(parts_a) if parts_a else np.zeros(0)
    qb = np.concatenate(parts_b) if parts_b else np.zeros(0)
    if len(qa) < 2 or len(qb) < 2:
        return KsResult(a_passages=len(qa), b_passages=len(qb), statistic=None, p_value=None, p_independent=None,
                        verdict="too few passages for the test")
    # With fewer distinct relabellings than 1 / (1 - LEVEL) the permutation p-value cannot fall
    # below the test's level: whatever the passages, the verdict would be "same".
    labellings = math.comb(len(parts_a) + len(parts_b), len(parts_a))
    if labellings * (1 - LEVEL) < 1 - 1e-9:
        return KsResult(a_passages=len(qa), b_passages=len(qb), statistic=None, p_value=None, p_independent=None,
                        verdict=f"too few clones for the test ({len(parts_a)} in A, {len(parts_b)} in B: "
                                f"{labellings} relabellings)")
    res = sps.ks_2samp(qa, qb)
    d = _distance(np.sort(qa), np.sort(qb))
    # Whole clones relabelled at random, as many to A as A has: the distance's spread when the
    # two steps make no difference, clustering included.
    parts = parts_a + parts_b
    rng = np.random.default_rng(SEED)
    beyond = 0
    for _ in range(PERMUTATIONS):
        order = rng.permutation(len(parts))
        x = np.concatenate([parts[k] for k in order[:len(parts_a)]])
        y = np.concatenate([parts[k] for k in order[len(parts_a):]])
        if len(x) and len(y) and _distance(np.sort(x), np.sort(y)) >= d - 1e-12:
            beyond += 1
    p = (beyond + 1) / (PERMUTATIONS + 1)
    return KsResult(a_passages=len(qa), b_passages=len(qb), statistic=d, p_value=p,
                    p_independent=float(res.pvalue), verdict=SAME_TEST if p >= 1 - LEVEL else DIFFERS)


# ---------------------------------------------------------------- the comparison

def _same_folder(a: str, b: str) -> bool:
    try:
        return os.path.samefile(a, b)
    except OSError:
        return False


def clones_done(report: StudyReport) -> int:
    """The study's clones that are done: run to the total time, or ended before it."""
    assert report.study is not None
    return sum(1 for c in report.study.clones if c.outcome != UNFINISHED)


def _reached(report: StudyReport, total_time: float) -> float:
    """The time every clone of the study has run to (yr): the total time once the study is done,
    else the earliest time an unfinished clone stopped at. Up to it no clone is lost from view
    early, and the survival is each study's own share of clones left."""
    assert report.study is not None
    return min([total_time] + [float(c.life or 0.0) for c in report.study.clones if c.outcome == UNFINISHED])


def compare_studies(a: str, b: str, jobs: Optional[int] = None) -> Comparison:
    """Compares study folder b with study folder a (B / A). ReportError when either is not a
    study folder, when their settings differ in anything but the step (each difference named),
    or when a study has no clone with an end time. When a study has clones not done the
    comparison is provisional (its `provisional` says why); it warns of a study compared with
    itself, or with one at the same step."""
    rec_a, rec_b = read_record(a), read_record(b)
    differ = settings_differences(rec_a, rec_b)
    if differ:
        raise ReportError(f"{shown_path(a)} and {shown_path(b)} are not the same clones at two steps: "
                          + "; ".join(differ) + " differ")
    planet = PLANETS[int(rec_a["planet"])]
    try:
        total_time = float(rec_a["total_time"])
    except (KeyError, ValueError):
        raise ReportError(f"{shown_path(os.path.join(a, STUDY_RECORD))} gives no total_time") from None
    warnings: List[str] = []
    if _same_folder(a, b):
        warnings.append(f"A and B are one folder ({shown_path(a)}): a study compared with itself is the same "
                        "by construction, which says nothing of the step; B is the same clones at another "
                        "step_divisor (kalventro-ensemble --check-step makes it in A/half-step)")
    elif divisor_of(rec_a) == divisor_of(rec_b):
        warnings.append(f"A and B are at one step (step_divisor {divisor_of(rec_a)}): the comparison says nothing "
                        "of the step; B is the same clones at another step_divisor")
    reports: List[StudyReport] = []
    sides: List[Side] = []
    unfinished: List[str] = []
    done_of: List[str] = []
    for name, folder, rec in (("A", a, rec_a), ("B", b, rec_b)):
        report = load_study([folder], total_time=total_time, jobs=jobs)
        warnings += [f"{name}: {w}" for w in report.warnings]
        if report.study is None or not report.study.clones:
            raise ReportError(f"{shown_path(folder)}: no clone with an end time to compare")
        divisor = divisor_of(rec)
        reports.append(report)
        # Among several planets the clones step at the smallest of their steps.
        present = recorded_planets(rec)
        base = min(PLANETS[n].step for n in present) if present else planet.step
        side = Side(folder=shown_path(folder), step_divisor=divisor, step=base / divisor,
                    clones=len(report.study.clones), total_time=total_time)
        done, recorded = clones_done(report), _recorded_clones(rec)
        if done < recorded:
            side.clones_done, side.clones_recorded = done, recorded
            unfinished.append(name)
        done_of.append(f"{name} {done} of {recorded}")
        sides.append(side)
    ca, cb = _clones(reports[0]), _clones(reports[1])
    ratios = _ratios(ca, cb)
    outcomes = _outcomes(reports[0], reports[1])
    # An unfinished clone's survival past the time it stopped at is not known: the mean lives
    # are compared to the time every clone of both studies has run to.
    tau = min(_reached(r, total_time) for r in reports)
    life = _life(ca, cb, tau)
    ks = _ks(q_over_hill(reports[0], planet), q_over_hill(reports[1], planet))
    differs = [r.name for r in ratios if r.verdict == DIFFERS]
    differs += [f"{o.kind} fraction" for o in outcomes if o.verdict == DIFFERS]
    if life is not None and life.verdict == DIFFERS:
        differs.append("restricted mean life")
    if ks.verdict == DIFFERS:
        differs.append("q / R_H of the passages")
    not_compared = [r.name for r in ratios if r.ratio_95 is None]
    if life is None or life.difference_95 is None:
        not_compared.append("restricted mean life")
    if ks.statistic is None:
        not_compared.append("q / R_H of the passages")
    provisional = None
    if unfinished:
        provisional = (f"unfinished {'studies' if len(unfinished) > 1 else 'study'} ({' and '.join(unfinished)}): "
                       f"clones done {', '.join(done_of)} (a clone is done once it has run the total time, "
                       f"{total_time:g} yr, or ended before it); the figures are of the clones' paths so far")
        if life is not None and tau < total_time:
            provisional += f", the mean lives restricted to {tau:g} yr, as far as every clone has run"
    return Comparison(kind="step comparison", a=sides[0], b=sides[1], resamples=RESAMPLES, seed=SEED,
                      ratios=ratios, outcomes=outcomes, life=life, q_over_hill=ks, differs=differs,
                      not_compared=not_compared or None, provisional=provisional, warnings=warnings or None)


def comparison_dict(c: Comparison) -> JsonObject:
    return c.to_dict()


_OUTCOME_NAMES = {"collided": "collided with the planet", "sun": "fell into the Sun", "ejected": "ejected"}


def _g(x: Optional[float]) -> str:
    return "none" if x is None else f"{x:.3g}"


def comparison_text(c: Comparison) -> str:
    """The comparison as the command prints it: one line per statistic with its verdict, after a
    first line saying why the verdict is provisional when it is."""
    lines = [f"warning: {c.provisional}: the verdict is provisional"] if c.provisional else []
    lines += [f"step check: A = {c.a.folder} (step {c.a.step:g} yr, step_divisor {c.a.step_divisor}, "
             f"{c.a.clones} clones), B = {c.b.folder} (step {c.b.step:g} yr, step_divisor {c.b.step_divisor}, "
             f"{c.b.clones} clones); total time {c.a.total_time:g} yr",
             f"ratios B / A, 95 % intervals from a bootstrap over clones ({c.resamples} resamples, seed {c.seed}; "
             "A and B resampled apart: the histories part early, so the two are compared as samples):"]
    for r in c.ratios:
        ci = f" (95 %: {r.ratio_95[0]:.3g} to {r.ratio_95[1]:.3g})" if r.ratio_95 else ""
        ratio = f"B / A {r.ratio:.3g}{ci}: " if r.ratio is not None else ""
        lines.append(f"  {r.name}: A {_g(r.a)}, B {_g(r.b)}; {ratio}{r.verdict}")
    lines.append("outcomes (fractions of the clones; B - A with Newcombe's 95 % interval, Fisher's exact test):")
    for o in c.outcomes:
        lines.append(f"  {_OUTCOME_NAMES[o.kind]}: A {o.a} of {o.a_n} = {o.a_fraction:.4f}, B {o.b} of {o.b_n} = "
                     f"{o.b_fraction:.4f}; B - A {o.difference:+.4f} (95 %: {o.difference_95[0]:+.4f} to "
                     f"{o.difference_95[1]:+.4f}), p = {o.p_value:.3g}: {o.verdict}")
    if c.life is not None:
        lf = c.life

        def within(ci: Optional[Tuple[float, float]], form: str) -> str:
            return "" if ci is None else f" (95 %: {ci[0]:{form}} to {ci[1]:{form}})"

        lines.append(f"restricted mean life to {lf.tau:g} yr (Kaplan-Meier): A {lf.a:.6g} yr{within(lf.a_95, '.6g')}, "
                     f"B {lf.b:.6g} yr{within(lf.b_95, '.6g')}; B - A {lf.difference:+.4g} yr"
                     f"{within(lf.difference_95, '+.4g')}: {lf.verdict}")
    k = c.q_over_hill
    stat = (f"D = {k.statistic:.3g}, p = {k.p_value:.3g} relabelling whole clones ({k.p_independent:.3g} were the "
            "passages independent)" if k.statistic is not None and k.p_value is not None
            and k.p_independent is not None else "no test")
    lines.append(f"q / R_H of the passages inside R_H, two-sample KS: {stat}; {k.a_passages} passages in A, "
                 f"{k.b_passages} in B: {k.verdict}")
    lines.append(verdict_line(c))
    return "\n".join(lines) + "\n"


def verdict_line(c: Comparison) -> str:
    """The comparison's last line: the statistics that differ, or that none does among those
    that could be compared (naming those that could not); never "the same" of nothing."""
    head = "verdict (provisional)" if c.provisional else "verdict"
    missing = c.not_compared or []
    if c.differs:
        line = f"{head}: differs at the two steps: {', '.join(c.differs)}"
    elif not missing:
        line = f"{head}: every statistic is the same at the two steps within the studies' intervals"
    elif not _compared_any(c):
        return f"{head}: none: no statistic could be compared ({'; '.join(missing)}: no interval or test)"
    else:
        line = f"{head}: no statistic that could be compared differs at the two steps"
    return line + (f"; not compared: {'; '.join(missing)}" if missing else "")


def _compared_any(c: Comparison) -> bool:
    """Whether any statistic got a verdict from the studies' figures: an interval, or a test of
    an outcome that either study has (none in both is no evidence either way)."""
    missing = set(c.not_compared or [])
    others = [r.name for r in c.ratios] + ["restricted mean life", "q / R_H of the passages"]
    return any(name not in missing for name in others) or any(o.a + o.b > 0 for o in c.outcomes)


def compare_command(folders: Sequence[str], as_json: bool, jobs: Optional[int] = None) -> str:
    """What `kalventro-report --compare A B` prints."""
    return comparison_output(compare_studies(folders[0], folders[1], jobs=jobs), as_json)


def comparison_output(c: Comparison, as_json: bool) -> str:
    """The comparison as the command prints it: its text, or its JSON document."""
    import json
    return json.dumps(comparison_dict(c), indent=1) + "\n" if as_json else comparison_text(c)
