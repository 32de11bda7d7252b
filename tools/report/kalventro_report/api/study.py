"""Several folders, a study: outcome fractions, direct collisions, pooled super-sizing,
Opik-Wetherill, Poisson tests, survival, rates in time, impact speeds and radiants."""
from __future__ import annotations

from dataclasses import dataclass, field
from typing import Iterable, List, Optional, Sequence, Tuple

import numpy as np

from .. import estimates as est
from .. import reader
from ..planets import KMS, Planet
from ..stats import garwood95, poisson_test, wilson95
from .errors import PathLike
from .folders import gather_folders
from .run import Ratio, RunReport, SelfCheckResult, load_run, passage_ratio
from .schema import PRIVATE, SCHEMA_VERSION, Serial, private_field

OUTCOMES = ("survived", "collided", "sun", "ejected", "incomplete")

# The study's histograms, whose lengths docs/report-schema.json gives: the rates in time over
# TIME_BINS equal bins from 0 to tau; impact speeds over SPEED_BINS bins from 0 to SPEED_MAX km/s
# (faster ones counted in the last); radiants over RADIANT_LAT_BINS x RADIANT_LON_BINS cells of
# latitude -90 to 90 deg and longitude 0 to 360 deg.
TIME_BINS = 40
SPEED_BINS = 40
SPEED_MAX = 80.0
RADIANT_LAT_BINS = 12
RADIANT_LON_BINS = 24


@dataclass
class OutcomeCount:
    kind: str
    count: int
    n: int
    fraction: float
    wilson95: Tuple[float, float]


@dataclass
class Direct:
    """Direct collisions with the planet."""
    collisions: int
    clones: int
    incidence: est.Incidence          # share of clones that hit within tau, competing risks
    clone_years: float
    rate: Optional[float]             # collisions per year of life
    rate_95: Optional[Tuple[float, float]]  # Garwood's interval over the clone-years


@dataclass(kw_only=True)
class OpikStart:
    """Opik-Wetherill for each clone's starting orbit: the mean over the clones."""
    clones: int
    inclination_min: float
    inclination_max: float
    rate: float
    rate_intrinsic: float
    hill_rate: float
    intrinsic: float
    problems: List[str]


@dataclass
class PoissonTest:
    observed: int
    expected: float
    p_value: float


@dataclass(kw_only=True)
class CloneRow:
    folder: str
    outcome: str
    life: Optional[float]
    passages: int
    expected_supersizing: float
    expected_opik_path: Optional[float]
    collisions: int
    p_supersizing: float
    p_opik_path: Optional[float]


@dataclass(kw_only=True)
class TimeBins:
    """Rates in time bins over all clones: per clone-year alive in the bin."""
    edges: List[float]
    exposure: List[float]           # clone-years in each bin
    passages: List[int]
    passage_rate: List[Optional[float]]
    expected: List[float]            # super-sizing expected collisions in each bin
    collision_rate: List[Optional[float]]
    collisions: List[int]
    moid_below_hill: List[Optional[float]]   # time fraction of the MOID below R_H


@dataclass
class Histogram:
    edges: List[float]
    weights: List[float]            # normalised to sum 1
    mean: Optional[float]
    median: Optional[float]


@dataclass
class Radiants:
    """Share-weighted radiants: a coarse sky histogram (longitude x latitude)."""
    lon_edges: List[float]
    lat_edges: List[float]
    weights: List[List[float]]       # [lat bin][lon bin], sum 1


@dataclass(kw_only=True)
class Study(Serial):
    planet: str
    folders: int
    with_end_time: int
    skipped_other_planet: int
    tau: Optional[float]
    outcomes: List[OutcomeCount]
    direct: Optional[Direct]
    supersizing: est.Supersizing
    opik_start: Optional[OpikStart]
    opik_path: Optional[est.PathOpik]
    passage_rate: Optional[float]
    passages_start: Optional[Ratio]
    passages_path: Optional[Ratio]
    test_supersizing: Optional[PoissonTest]
    test_opik_path: Optional[PoissonTest]
    test_opik_start: Optional[PoissonTest]
    self_check: SelfCheckResult
    survival: Optional[est.Survival]
    incidence: List[est.Incidence]
    clones: List[CloneRow]
    rates_in_time: Optional[TimeBins]
    impact_speeds: Optional[Histogram]
    radiants: Optional[Radiants]
    fractions: np.ndarray = field(repr=False, compare=False, metadata=PRIVATE)   # b^2 / b_H^2
    censored_times: List[float] = field(repr=False, compare=False, metadata=PRIVATE)
    speeds: Tuple[np.ndarray, np.ndarray] = field(repr=False, compare=False, metadata=PRIVATE)  # v_imp km/s, weight
    radiant_points: Tuple[np.ndarray, np.ndarray, np.ndarray] = field(  # lon, lat, weight
        repr=False, compare=False, metadata=PRIVATE)


@dataclass
class StudyReport(Serial):
    schema_version: int
    folders: List[RunReport]
    study: Optional[Study]
    pictures: List[str] = field(default_factory=list)   # names inside picture_folder
    picture_folder: Optional[str] = None
    warnings: Sequence[str] = private_field(())   # folders left out or counted once, and why


def _weighted_median(x: np.ndarray, w: np.ndarray) -> Optional[float]:
    if not len(x) or w.sum() <= 0:
        return None
    order = np.argsort(x)
    c = np.cumsum(w[order])
    return float(x[order][np.searchsorted(c, 0.5 * c[-1])])


def _histogram(x: np.ndarray, w: np.ndarray, edges: np.ndarray) -> Optional[Histogram]:
    if not len(x) or w.sum() <= 0:
        return None
    h, _ = np.histogram(np.clip(x, edges[0], edges[-1] - 1e-9), bins=edges, weights=w)
    return Histogram(edges.tolist(), (h / h.sum()).tolist(), float(np.sum(x * w) / w.sum()),
                     _weighted_median(x, w))


def impact_speeds(ps: est.PassageSet, planet: Planet) -> Tuple[np.ndarray, np.ndarray]:
    """Speed at the surface had each passage hit, v_imp = sqrt(v_inf^2 + v_esc^2) (km/s), with
    the passage's super-sizing share as its weight."""
    w2 = est.v_inf2(ps.q_r, ps.passages.v, planet)
    return np.sqrt(w2 + planet.v_esc ** 2) / KMS, ps.shares


def _time_bins(reports: Sequence[RunReport], planet: Planet, tau: float, bins: int = TIME_BINS) -> TimeBins:
    edges = np.linspace(0.0, tau, bins + 1)
    exposure = np.zeros(bins)
    passages = np.zeros(bins, dtype=int)
    expected = np.zeros(bins)
    collisions = np.zeros(bins, dtype=int)
    below = np.zeros(bins)
    covered = np.zeros(bins)
    for r in reports:
        tr = r.this_run
        if tr is None or tr.end is None or tr.passage_set is None:
            continue
        exposure += np.clip(np.minimum(edges[1:], tr.end) - edges[:-1], 0.0, None)
        ps = tr.passage_set
        k = np.clip(np.searchsorted(edges, ps.passages.t, side="right") - 1, 0, bins - 1)
        passages += np.bincount(k, minlength=bins)
        expected += np.bincount(k, weights=ps.shares, minlength=bins)
        if tr.outcome == "collided":
            collisions[min(max(int(np.searchsorted(edges, tr.end, side="right")) - 1, 0), bins - 1)] += 1
        ev = r.evolution
        if ev is not None and len(ev.t):
            stop = min(max(tr.end, ev.t[-1]), ev.t[-1] + planet.dtsal)
            w = np.diff(np.append(ev.t, stop))
            kk = np.clip(np.searchsorted(edges, ev.t, side="right") - 1, 0, bins - 1)
            covered += np.bincount(kk, weights=w, minlength=bins)
            below += np.bincount(kk, weights=w * (ev.moid < planet.hill), minlength=bins)

    def per(x: np.ndarray, d: np.ndarray) -> List[Optional[float]]:
        return [float(a / b) if b > 0 else None for a, b in zip(x, d)]

    return TimeBins(edges=edges.tolist(), exposure=exposure.tolist(), passages=passages.tolist(),
                    passage_rate=per(passages, exposure), expected=expected.tolist(),
                    collision_rate=per(expected, exposure), collisions=collisions.tolist(),
                    moid_below_hill=per(below, covered))


def load_study(folders: Iterable[PathLike], total_time: Optional[float] = None,
               origins: Optional[Sequence[str]] = None) -> StudyReport:
    """Reads every folder once (a study folder stands for its clones; see gather_folders, whose
    warnings the result's `warnings` holds) and works out the study's estimates over the folders
    of the first planet found: outcome fractions, direct collisions with their cumulative
    incidence, super-sizing with a bootstrap over clones, Opik-Wetherill for the starting orbits
    and along the paths, Poisson tests, survival, rates in time, impact speeds and radiants."""
    chosen, warnings = gather_folders(folders, origins)
    reports = [load_run(f, total_time) for f in chosen]
    report = StudyReport(SCHEMA_VERSION, reports, study_estimates(reports))
    report.warnings = warnings
    return report


def study_estimates(reports: Sequence[RunReport]) -> Optional[Study]:
    first = next((r.register_run.planet for r in reports
                  if r.register_run is not None and r.register_run.planet is not None), None)
    if first is None:
        return None
    planet: Planet = first
    same = [r for r in reports if r.register_run is not None and r.register_run.planet is planet
            and r.this_run is not None and r.this_run.passage_set is not None]
    timed = [r for r in same if r.this_run is not None and r.this_run.end is not None]
    n = len(same)
    kinds = [r.this_run.outcome for r in same if r.this_run is not None]
    outcomes = [OutcomeCount(k, kinds.count(k), n, kinds.count(k) / n if n else 0.0, wilson95(kinds.count(k), n))
                for k in OUTCOMES if k != "incomplete" or kinds.count(k)]
    sets = [r.this_run.passage_set for r in timed if r.this_run is not None and r.this_run.passage_set is not None]
    ends = [float(r.this_run.end) for r in timed if r.this_run is not None and r.this_run.end is not None]
    lives = np.asarray(ends, dtype=float)
    total = float(lives.sum())
    tau = max(ends) if ends else None
    if len(timed) == 1 and timed[0].this_run is not None and timed[0].this_run.supersizing is not None:
        ss = timed[0].this_run.supersizing
    else:
        ss = est.pooled_supersizing(sets, ends, planet)

    direct = None
    incidence: List[est.Incidence] = []
    survival = None
    censored: List[float] = []
    if ends and tau is not None:
        ended = [None if r.this_run.censored else r.this_run.outcome for r in timed if r.this_run is not None]
        incidence = [est.cumulative_incidence(ends, ended, tau, k) for k in ("collided", "sun", "ejected")]
        hits = sum(1 for k in ended if k == "collided")
        g = garwood95(hits)
        direct = Direct(hits, len(timed), incidence[0], total, hits / total if total > 0 else None,
                        (g[0] / total, g[1] / total) if total > 0 else None)
        removed = [k is not None for k in ended]
        survival = est.kaplan_meier(ends, removed, tau=tau)
        censored = [t for t, r in zip(ends, removed) if not r]

    starts = [r.this_run.opik for r in same if r.this_run is not None and r.this_run.opik is not None]
    start_problems = sorted({r.this_run.opik_problem for r in same
                             if r.this_run is not None and r.this_run.opik_problem})
    opik_start = None
    if starts:
        incs = [o.inclination for o in starts]
        opik_start = OpikStart(clones=len(starts), inclination_min=min(incs), inclination_max=max(incs),
                               rate=float(np.mean([o.rate for o in starts])),
                               rate_intrinsic=float(np.mean([o.rate_intrinsic for o in starts])),
                               hill_rate=float(np.mean([o.hill_rate for o in starts])),
                               intrinsic=float(np.mean([o.intrinsic for o in starts])), problems=start_problems)
    paths = [(r.this_run.path_opik, r) for r in timed if r.this_run is not None and r.this_run.path_opik is not None]
    opik_path = None
    if paths:
        w = np.array([p.span for p, _ in paths])

        def pooled(name: str) -> float:
            return float(np.sum([getattr(p, name) * p.span for p, _ in paths]) / w.sum())

        opik_path = est.PathOpik(lines=sum(p.lines for p, _ in paths), skipped=sum(p.skipped for p, _ in paths),
                                 span=float(w.sum()), rate=pooled("rate"), rate_intrinsic=pooled("rate_intrinsic"),
                                 hill_rate=pooled("hill_rate"), intrinsic=pooled("intrinsic"),
                                 moid_below_hill=pooled("moid_below_hill"),
                                 moid_below_hill_uniform=pooled("moid_below_hill_uniform"))
    passage_rate = ss.passages / total if total > 0 else None

    clones: List[CloneRow] = []
    exp_path_total = 0.0
    exp_start_total = 0.0
    have_path = have_start = bool(timed)
    for r in timed:
        tr = r.this_run
        assert tr is not None and tr.end is not None and tr.passage_set is not None
        hit = 1 if tr.outcome == "collided" else 0
        e_ss = float(tr.passage_set.shares.sum())
        e_path = tr.path_opik.rate * tr.end if tr.path_opik is not None else None
        if e_path is None:
            have_path = False
        else:
            exp_path_total += e_path
        if tr.opik is None:
            have_start = False
        else:
            exp_start_total += tr.opik.rate * tr.end
        clones.append(CloneRow(folder=r.folder, outcome=tr.outcome, life=tr.end,
                               passages=len(tr.passage_set.shares), expected_supersizing=e_ss,
                               expected_opik_path=e_path, collisions=hit,
                               p_supersizing=poisson_test(hit, e_ss),
                               p_opik_path=None if e_path is None else poisson_test(hit, e_path)))
    hits = direct.collisions if direct else 0
    test_ss = PoissonTest(hits, ss.expected, poisson_test(hits, ss.expected)) if timed else None
    test_path = PoissonTest(hits, exp_path_total, poisson_test(hits, exp_path_total)) if have_path else None
    test_start = PoissonTest(hits, exp_start_total, poisson_test(hits, exp_start_total)) if have_start else None

    joined = est.PassageSet(reader.Passages.concat(s.passages for s in sets),
                            np.concatenate([s.q_r for s in sets]) if sets else np.zeros(0),
                            np.concatenate([s.shares for s in sets]) if sets else np.zeros(0), [])
    sc = est.self_check(joined, planet)
    speeds = impact_speeds(joined, planet)
    speed_hist = _histogram(speeds[0], speeds[1], np.linspace(0.0, SPEED_MAX, SPEED_BINS + 1))
    radiants = None
    lon, lat, wts = joined.passages.lon, joined.passages.lat, joined.shares
    if len(lon) and wts.sum() > 0:
        lat_bins = np.linspace(-90, 90, RADIANT_LAT_BINS + 1)
        lon_bins = np.linspace(0, 360, RADIANT_LON_BINS + 1)
        h, le, la = np.histogram2d(lat, lon, bins=(lat_bins, lon_bins), weights=wts)  # type: ignore[arg-type]
        radiants = Radiants(la.tolist(), le.tolist(), (h / h.sum()).tolist())
    return Study(planet=planet.name, folders=len(same), with_end_time=len(timed),
                 skipped_other_planet=len(reports) - len(same), tau=tau, outcomes=outcomes, direct=direct,
                 supersizing=ss, opik_start=opik_start, opik_path=opik_path, passage_rate=passage_rate,
                 passages_start=passage_ratio(passage_rate, opik_start.hill_rate if opik_start else None),
                 passages_path=passage_ratio(passage_rate, opik_path.hill_rate if opik_path else None),
                 test_supersizing=test_ss, test_opik_path=test_path, test_opik_start=test_start,
                 self_check=SelfCheckResult(sc.n, sc.statistic, sc.pvalue), survival=survival,
                 incidence=incidence, clones=clones,
                 rates_in_time=_time_bins(timed, planet, tau) if tau else None, impact_speeds=speed_hist,
                 radiants=radiants, fractions=sc.fractions, censored_times=censored, speeds=speeds,
                 radiant_points=(lon, lat, wts))
