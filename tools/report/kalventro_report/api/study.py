"""Several folders, a study: outcome fractions, direct collisions, pooled super-sizing,
Opik-Wetherill, Poisson tests, survival, rates in time, impact speeds and radiants."""
from __future__ import annotations

import os
from dataclasses import dataclass, field
from typing import TYPE_CHECKING, Callable, Dict, Iterable, List, Optional, Sequence, Tuple

import numpy as np

from .. import estimates as est
from .. import reader
from ..planets import BY_NAME, KMS, PLANETS, Planet
from ..stats import garwood95, poisson_test, wilson95
from .clones import (DENSITY_FROM, HILL_BINS, MAP_CELLS, RADIANT_LAT_BINS, RADIANT_LON_BINS, SERIES_MAX, SKY_LAT_CELLS,
                     SKY_LON_CELLS, SPEED_BINS, SPEED_MAX, TIME_BINS, U_BINS, CloneResult, PlanePart, Progress,
                     Series,
                     TimeBinPart,
                     clone_result, read_clones, rebin_clones, time_bin_part)
from .errors import PathLike, shown_path
from .folders import gather_study, recorded_population
from .population import Population, population_of
from .run import Ratio, RunReport, SelfCheckResult, load_run, passage_ratio
from .schema import OPTIONAL, PRIVATE, SCHEMA_VERSION, JsonObject, Serial, private_field

if TYPE_CHECKING:
    from .answer import Answer
    from .provenance import Provenance

OUTCOMES = ("survived", "collided", "sun", "ejected", "incomplete")
# A collision with another planet than the study's, among several planets.
COLLIDED_OTHER = "collided_other"
# Resamples of the rates-in-time bands (a picture's band and the JSON's, not a headline figure).
BAND_RESAMPLES = 1000



@dataclass
class OutcomeCount:
    kind: str
    count: int
    n: int
    fraction: float
    wilson95: Tuple[float, float]
    # The planet hit, for a collision in a study among several planets; absent otherwise.
    planet: Optional[str] = field(default=None, metadata=OPTIONAL)


@dataclass(kw_only=True)
class PlanetFigures:
    """One planet of a study among several: its passages inside its Hill radius, the collisions
    super-sizing expects from them over the clone-years, and the clones that hit it."""
    planet: str
    passages: int
    expected: float
    rate: Optional[float]           # expected collisions per year of the clones' lives
    collided: int
    clones: int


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
    designation: Optional[str] = field(default=None, metadata=OPTIONAL)   # designation.txt's, when there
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
    # 95 % bands of the two rates in each bin, from a bootstrap over clones (null: one clone, or
    # no clone-years in the bin)
    passage_rate_95: List[Optional[Tuple[float, float]]]
    collision_rate_95: List[Optional[Tuple[float, float]]]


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


@dataclass
class Counts:
    """Passages counted in bins (`counts[k]` between `edges[k]` and `edges[k + 1]`)."""
    edges: List[float]
    counts: List[int]


@dataclass(kw_only=True)
class TargetPlane:
    """The passages in the target plane, from the clones' passages.csv (lengths in planet radii):
    the share inside the capture radius b_c, a collision estimate of its own that super-sizing's
    mean share of the same passages should match, and the check that |xi| is not below the MOID."""
    folders: int                      # folders with a passages.csv
    passages: int                     # passages inside R_H matched to one of its rows
    with_plane: int                   # of which with a target plane (a hyperbolic approach)
    inside_capture: int               # of which b < b_c
    collisions: int                   # of which the register's q / R is below 1
    fraction_inside: Optional[float]  # inside_capture / with_plane
    fraction_inside_95: Optional[Tuple[float, float]]   # Wilson's interval
    supersizing_fraction: Optional[float]   # the mean super-sizing share of the same passages
    capture_radius: Optional[float]   # the median b_c (R), the disc drawn
    moid_checked: int                 # passages with an evolution line before them
    moid_holds: int                   # of which |xi| >= that line's MOID less its change to the next
    xi: np.ndarray = field(repr=False, compare=False, metadata=PRIVATE)
    zeta: np.ndarray = field(repr=False, compare=False, metadata=PRIVATE)
    hit: np.ndarray = field(repr=False, compare=False, metadata=PRIVATE)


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
    # The share-weighted radiants in 10 x 10 deg cells, longitude from the Sun's (-180 to 180):
    # the radiants picture.
    radiants_from_sun: Optional[Radiants]
    encounter_speeds: Optional[Counts]   # U (km/s) of the passages, U_BINS bins to SPEED_MAX
    q_over_hill: Optional[Counts]        # q / R_H of the passages, HILL_BINS bins from 0 to 1
    # The clones' target plane (passages.csv); absent when no folder has the table.
    target_plane: Optional[TargetPlane] = field(default=None, metadata=OPTIONAL)
    # A population study's spread over its objects (see population.py); absent otherwise.
    population: Optional[Population] = field(default=None, metadata=OPTIONAL)
    # A study among several planets (its record's planets line): the planets present and each
    # one's figures; absent for a study of its planet alone.
    planets_present: Optional[List[str]] = field(default=None, metadata=OPTIONAL)
    by_planet: Optional[List[PlanetFigures]] = field(default=None, metadata=OPTIONAL)
    fractions: np.ndarray = field(repr=False, compare=False, metadata=PRIVATE)   # b^2 / b_H^2, sorted
    censored_times: List[float] = field(repr=False, compare=False, metadata=PRIVATE)
    speeds: Tuple[np.ndarray, np.ndarray] = field(repr=False, compare=False, metadata=PRIVATE)  # v_imp km/s, weight
    pictures: "PictureData" = field(repr=False, compare=False, metadata=PRIVATE)


@dataclass
class PictureData:
    """What the pictures draw, reduced while the clones are read: bins and a bounded sample."""
    planet: Planet
    sky: np.ndarray                 # share-weighted radiants, SKY_LON_CELLS x SKY_LAT_CELLS (10 deg cells),
                                    # longitude from the Sun's (the JSON's radiants_from_sun, transposed)
    radiant_count: int              # passages behind them
    map_cells: np.ndarray           # passages (q / R >= 1) per cell of the encounter map, MAP_CELLS^2
    map_points: Optional[Tuple[np.ndarray, np.ndarray]]  # each passage (angle, q / R), when few
    map_hits: Tuple[np.ndarray, np.ndarray]              # passages inside the planet (angle, q / R)
    map_count: int                  # passages of ovalis.in files
    series: List[Series]            # orbit evolution of every k-th clone, at most SERIES_MAX
    series_clones: int              # clones with an evolution
    passage_times: Optional[np.ndarray]  # one clone's passage times, for its orbit-evolution panel


@dataclass
class StudyReport(Serial):
    schema_version: int
    folders: List[RunReport]
    study: Optional[Study]
    pictures: List[str] = field(default_factory=list)   # names inside picture_folder
    picture_folder: Optional[str] = None
    # The study's answer (answer.py), first in the document; None without a study.
    answer: Optional["Answer"] = None
    # Where the document comes from (provenance.py); load_study always sets it.
    provenance: Optional["Provenance"] = None
    warnings: Sequence[str] = private_field(())   # folders left out or counted once, and why
    # The record of the study folder given (study-settings.txt), when one was: its settings line.
    record: Optional[Dict[str, str]] = private_field(None)
    study_folder: Optional[str] = private_field(None)   # that folder, as given

    # The document's keys in order: the answer first.
    JSON_ORDER = ("answer", "schema_version", "provenance", "folders", "study", "pictures", "picture_folder")

    def json_fields(self) -> List[str]:
        """The fields of the document, in its order."""
        return list(self.JSON_ORDER)

    def to_dict(self) -> JsonObject:
        whole = super().to_dict()
        return {name: whole[name] for name in self.json_fields()}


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


def is_population(folders: Sequence[PathLike]) -> bool:
    """Whether the folders given make a population: each is a population study's folder (its
    record says "population = true"; see folders.recorded_population)."""
    return bool(folders) and all(recorded_population(f) for f in folders)


def load_study(folders: Iterable[PathLike], total_time: Optional[float] = None,
               origins: Optional[Sequence[str]] = None, jobs: Optional[int] = None,
               population: Optional[bool] = None, progress: Optional[Progress] = None) -> StudyReport:
    """Reads every folder once (a study folder stands for its clones; see gather_folders, whose
    warnings the result's `warnings` holds) and works out the study's estimates over the folders
    of the first planet found: outcome fractions, direct collisions with their cumulative
    incidence, super-sizing with a bootstrap over clones, Opik-Wetherill for the starting orbits
    and along the paths, Poisson tests, survival, rates in time, impact speeds and radiants.
    A study folder's clones are taken to have run the total time its record
    (study-settings.txt) gives, unless `total_time` is given: a clone that reached it survived.
    The folders are read over `jobs` worker processes (default: every core this process may
    use; see clones.worker_count); the result is the same whatever their number; `progress`,
    when given, is told of the folders read so far (see clones.read_clones). With
    `population` (by default: when every folder given is a population study's, is_population)
    the study gains the spread of the collision probability over its objects."""
    given = list(folders)
    mixed: List[str] = []
    if population is None:
        population = is_population(given)
        if not population:
            mixed = [f"{shown_path(f)} is a population study, not every folder given is one: "
                     "no population section" for f in given if recorded_population(f)]
    chosen, recorded, warnings = gather_study(given, origins)
    warnings = warnings + mixed
    # A study's clones ran its total_time (their study's record says which), unless told here.
    times = recorded if total_time is None else [total_time] * len(chosen)

    def rebin(edges: np.ndarray) -> Iterable[Optional[TimeBinPart]]:
        return rebin_clones(chosen, times, edges, jobs)

    fold = _StudyFold(len(chosen))
    for result in read_clones(chosen, times, jobs, progress):
        fold.add(result)
    report = StudyReport(SCHEMA_VERSION, fold.reports, fold.finish(rebin, population))
    report.warnings = warnings
    from .answer import answer_of
    from .provenance import provenance_of

    report.provenance = provenance_of(given)
    if len(given) == 1 and report.provenance.settings:
        report.record = report.provenance.settings[0].record
        report.study_folder = os.fsdecode(given[0])
    if report.study is not None:
        present = recorded_planets(report.record)
        if present is not None:
            among_planets(report.study, fold.same, present)
        report.answer = answer_of(report.study, report.record)
    return report


def recorded_planets(record: Optional[Dict[str, str]]) -> Optional[List[int]]:
    """The planets present by a study's record (its "planets = 2,3,4" line), or None for a
    study of its planet alone (no such line, or the planet alone) or a line that is not a list
    of planets."""
    if record is None or "planets" not in record:
        return None
    try:
        numbers = [int(n) for n in record["planets"].split(",")]
    except ValueError:
        return None
    return numbers if len(numbers) > 1 and all(n in PLANETS for n in numbers) else None


def among_planets(st: Study, same: Sequence[RunReport], present: Sequence[int]) -> None:
    """A study among several planets: the outcomes name the planet hit (one line a planet
    present, the study's first), and each planet gains its passages and collision estimate."""
    own = BY_NAME[st.planet]
    order = [own.number] + [n for n in present if n != own.number]
    names = [PLANETS[n].name for n in order]
    st.planets_present = [PLANETS[n].name for n in present]
    n = st.folders
    hit: Dict[str, int] = {name: 0 for name in names}
    for o in st.outcomes:
        if o.kind == "collided":
            hit[own.name] = o.count
    runs = [r.this_run for r in same if r.this_run is not None]
    for tr in runs:
        if tr.outcome == COLLIDED_OTHER and tr.collided_with is not None and tr.collided_with in hit:
            hit[tr.collided_with] += 1
    rows = [o for o in st.outcomes if o.kind == "survived"]
    for name in names:
        k = hit[name]
        rows.append(OutcomeCount("collided", k, n, k / n if n else 0.0, wilson95(k, n), planet=name))
    rows += [o for o in st.outcomes if o.kind not in ("survived", "collided", COLLIDED_OTHER)]
    st.outcomes = rows
    span = st.supersizing.span
    figures = [PlanetFigures(planet=own.name, passages=st.supersizing.passages, expected=st.supersizing.expected,
                             rate=st.supersizing.rate, collided=hit[own.name], clones=n)]
    for number in order[1:]:
        sets = [tr.others.get(number) for tr in runs if tr.others and tr.end is not None]
        passages = sum(s.passages for s in sets if s is not None)
        expected = float(sum(s.expected for s in sets if s is not None))
        figures.append(PlanetFigures(planet=PLANETS[number].name, passages=passages, expected=expected,
                                     rate=expected / span if span else None, collided=hit[PLANETS[number].name],
                                     clones=n))
    st.by_planet = figures


def study_estimates(reports: Sequence[RunReport], population: bool = False) -> Optional[Study]:
    """The study's estimates over folders already read (load_run's reports, left as they are);
    with `population`, the spread over the objects too."""
    fold = _StudyFold(len(reports))
    for r in reports:
        fold.add(clone_result(r))

    def rebin(edges: np.ndarray) -> Iterable[Optional[TimeBinPart]]:
        return (time_bin_part(r, r.register_run.planet, edges)
                if r.register_run is not None and r.register_run.planet is not None else None for r in reports)

    return fold.finish(rebin, population)


class _StudyFold:
    """The study's estimates gathered one clone at a time, in the clones' order: per clone a few
    numbers, per passage three (share, b^2 / b_H^2, impact speed), and the pictures' bins."""

    def __init__(self, clones: int) -> None:
        self.reports: List[RunReport] = []
        self.planet: Optional[Planet] = None
        self.same: List[RunReport] = []          # usable clones of the study's planet
        self.timed: List[RunReport] = []         # those with an end time
        self.timed_index: List[int] = []         # their place among all clones (for rebinning)
        self.expected: List[float] = []          # per timed clone: sum of shares
        self.squares: List[float] = []           # sum of squared shares
        self.counts: List[int] = []              # passages
        self.inverse_bh2 = 0.0
        self.notes: List[List[str]] = []
        self.shares: List[np.ndarray] = []
        self.fractions: List[np.ndarray] = []
        self.speeds: List[np.ndarray] = []
        self.radiants = np.zeros((RADIANT_LAT_BINS, RADIANT_LON_BINS))
        self.bins: Optional[_TimeBinSum] = None
        self.map_cells = np.zeros(MAP_CELLS * MAP_CELLS)
        self.map_points: Optional[List[Tuple[np.ndarray, np.ndarray]]] = []
        self.map_hits: List[Tuple[np.ndarray, np.ndarray]] = []
        self.map_count = 0
        self.series: List[Series] = []
        self.series_clones = 0
        self.series_step = max(1, -(-clones // SERIES_MAX))
        self.passage_times: Optional[np.ndarray] = None
        self.seen = 0
        self.sky_sun = np.zeros((SKY_LON_CELLS, SKY_LAT_CELLS))
        self.encounter_speeds: List[np.ndarray] = []
        self.q_hill = np.zeros(HILL_BINS)
        self.planes: List[PlanePart] = []

    def add(self, c: CloneResult) -> None:
        self.reports.append(c.report)
        index = self.seen
        self.seen += 1
        if self.planet is None and c.planet is not None:
            self.planet = PLANETS[c.planet]
        if self.planet is None or c.planet != self.planet.number:
            return
        if c.map_cells is not None and len(c.map_cells) + len(c.hits[0]):
            self.map_count += len(c.map_cells) + len(c.hits[0])
            self.map_cells += np.bincount(c.map_cells, minlength=MAP_CELLS * MAP_CELLS)
            if len(c.hits[0]):
                self.map_hits.append(c.hits)
            if self.map_points is not None:
                if c.map_points is None or self.map_count > DENSITY_FROM:
                    self.map_points = None
                else:
                    self.map_points.append(c.map_points)
        if c.series is not None:
            if self.series_clones % self.series_step == 0:
                self.series.append(c.series)
            self.series_clones += 1
        if not c.usable:
            return
        self.same.append(c.report)
        tr = c.report.this_run
        if tr is None or tr.end is None:
            return
        self.timed.append(c.report)
        self.timed_index.append(index)
        self.passage_times = c.passage_times if len(self.timed) == 1 else None
        self.expected.append(float(c.shares.sum()))
        self.squares.append(float(np.sum(c.shares ** 2)))
        self.counts.append(len(c.shares))
        self.inverse_bh2 += c.inverse_bh2
        self.notes.append(c.set_notes)
        self.shares.append(c.shares)
        self.fractions.append(c.fractions)
        self.speeds.append(c.speeds)
        self.radiants += c.radiants
        self.sky_sun += c.sky_sun
        self.encounter_speeds.append(c.encounter_speeds)
        self.q_hill += c.q_hill
        if c.plane is not None:
            self.planes.append(c.plane)
        if c.bins is not None:
            if self.bins is None:
                self.bins = _TimeBinSum(c.bins.edges)
            self.bins.add(c.bins)

    def finish(self, rebin: Callable[[np.ndarray], Iterable[Optional[TimeBinPart]]],
               population: bool = False) -> Optional[Study]:
        """The study's estimates, one function each, over the clones gathered."""
        planet = self.planet
        if planet is None:
            return None
        same, timed = self.same, self.timed
        ends = [float(r.this_run.end) for r in timed if r.this_run is not None and r.this_run.end is not None]
        total = float(np.asarray(ends, dtype=float).sum())
        tau = max(ends) if ends else None
        ss = self._supersizing(ends)
        direct, incidence, survival, censored = _direct_and_survival(timed, ends, total, tau)
        opik_start = _opik_start(same)
        opik_path = _opik_path(timed)
        passage_rate = ss.passages / total if total > 0 else None
        clones, tests = _clone_rows_and_tests(timed, self.expected, self.counts, direct, ss)
        fractions = _joined(self.fractions)
        self.fractions = []
        fractions.sort()
        sc = est.self_check_of(fractions, presorted=True)
        speeds = (_joined(self.speeds), _joined(self.shares))
        self.speeds, self.shares = [], []
        return Study(planet=planet.name, folders=len(same), with_end_time=len(timed),
                     skipped_other_planet=len(self.reports) - len(same), tau=tau, outcomes=_outcomes(same),
                     direct=direct, supersizing=ss, opik_start=opik_start, opik_path=opik_path,
                     passage_rate=passage_rate,
                     passages_start=passage_ratio(passage_rate, opik_start.hill_rate if opik_start else None),
                     passages_path=passage_ratio(passage_rate, opik_path.hill_rate if opik_path else None),
                     test_supersizing=tests[0], test_opik_path=tests[1], test_opik_start=tests[2],
                     self_check=SelfCheckResult(sc.n, sc.statistic, sc.pvalue), survival=survival,
                     incidence=incidence, clones=clones, rates_in_time=self._rates_in_time(tau, rebin),
                     impact_speeds=_histogram(speeds[0], speeds[1], np.linspace(0.0, SPEED_MAX, SPEED_BINS + 1)),
                     radiants=self._radiants(), radiants_from_sun=self._radiants_from_sun(),
                     encounter_speeds=self._encounter_speeds(),
                     q_over_hill=Counts(np.linspace(0.0, 1.0, HILL_BINS + 1).tolist(), self.q_hill.astype(int).tolist())
                     if self.q_hill.sum() else None,
                     target_plane=self._target_plane(), population=population_of(same) if population else None,
                     fractions=sc.fractions, censored_times=censored, speeds=speeds,
                     pictures=self._pictures(planet))

    def _supersizing(self, ends: List[float]) -> est.Supersizing:
        """Super-sizing: one clone's own (its block bootstrap over time), or pooled over the clones
        with a bootstrap over them."""
        timed = self.timed
        if len(timed) == 1 and timed[0].this_run is not None and timed[0].this_run.supersizing is not None:
            return timed[0].this_run.supersizing
        return est.pooled_supersizing_sums(np.array(self.expected), self.squares, self.counts, self.notes,
                                           self.inverse_bh2, ends)

    def _radiants(self) -> Optional[Radiants]:
        """The share-weighted radiants' sky histogram, normalised."""
        if not sum(self.counts) or not self.radiants.sum() > 0:
            return None
        lat_bins = np.linspace(-90, 90, RADIANT_LAT_BINS + 1)
        lon_bins = np.linspace(0, 360, RADIANT_LON_BINS + 1)
        return Radiants(lon_bins.tolist(), lat_bins.tolist(), (self.radiants / self.radiants.sum()).tolist())

    def _radiants_from_sun(self) -> Optional[Radiants]:
        """The share-weighted radiants in the Sun's frame, normalised, [latitude][longitude]."""
        if not sum(self.counts) or not self.sky_sun.sum() > 0:
            return None
        return Radiants(np.arange(-180, 181, 10, dtype=float).tolist(), np.arange(-90, 91, 10, dtype=float).tolist(),
                        (self.sky_sun.T / self.sky_sun.sum()).tolist())

    def _encounter_speeds(self) -> Optional[Counts]:
        """The passages' encounter speeds U counted in bins (faster ones in the last)."""
        u = _joined(self.encounter_speeds)
        self.encounter_speeds = []
        if not len(u):
            return None
        edges = np.linspace(0.0, SPEED_MAX, U_BINS + 1)
        h, _ = np.histogram(np.clip(u, 0.0, SPEED_MAX - 1e-9), bins=edges)
        return Counts(edges.tolist(), h.astype(int).tolist())

    def _target_plane(self) -> Optional[TargetPlane]:
        """The clones' target plane, pooled; None when no clone folder has a passages.csv."""
        parts = self.planes
        if not parts:
            return None
        xi, zeta, b, b_c = (_joined([getattr(p, n) for p in parts]) for n in ("xi", "zeta", "b", "b_c"))
        hit = np.concatenate([p.hit for p in parts]).astype(bool)
        shares = _joined([p.shares for p in parts])
        moid = np.concatenate([p.moid for p in parts]).astype(int)
        n = len(xi)
        inside = int(np.sum(b < b_c))
        return TargetPlane(folders=len(parts), passages=sum(p.rows for p in parts), with_plane=n, inside_capture=inside,
                           collisions=int(hit.sum()), fraction_inside=inside / n if n else None,
                           fraction_inside_95=wilson95(inside, n) if n else None,
                           supersizing_fraction=float(shares.mean()) if n else None,
                           capture_radius=float(np.median(b_c)) if n else None,
                           moid_checked=int(np.sum(moid >= 0)), moid_holds=int(np.sum(moid == 1)),
                           xi=xi, zeta=zeta, hit=hit)

    def _rates_in_time(self, tau: Optional[float],
                       rebin: Callable[[np.ndarray], Iterable[Optional[TimeBinPart]]]) -> Optional[TimeBins]:
        """Rates in time bins up to the latest end: the bins summed as the clones were read, or,
        when the latest end is not the time the workers binned to, the clones binned again."""
        if not tau:
            return None
        edges = np.linspace(0.0, tau, TIME_BINS + 1)
        if self.bins is not None and self.bins.matches(edges) and self.bins.clones == len(self.timed):
            return self.bins.result()
        wanted = set(self.timed_index)
        again = _TimeBinSum(edges)
        for k, p in enumerate(rebin(edges)):
            if k in wanted and p is not None:
                again.add(p)
        return again.result()

    def _pictures(self, planet: Planet) -> "PictureData":
        return PictureData(planet=planet, sky=self.sky_sun, radiant_count=sum(self.counts),
                           map_cells=self.map_cells.reshape(MAP_CELLS, MAP_CELLS),
                           map_points=_joined_pairs(self.map_points) if self.map_points is not None else None,
                           map_hits=_joined_pairs(self.map_hits), map_count=self.map_count,
                           series=self.series, series_clones=self.series_clones,
                           passage_times=self.passage_times if len(self.timed) == 1 else None)


def _outcomes(same: List[RunReport]) -> List[OutcomeCount]:
    """How the clones ended, each way's share with Wilson's interval ("incomplete" only when
    some clone is)."""
    n = len(same)
    kinds = [r.this_run.outcome for r in same if r.this_run is not None]
    return [OutcomeCount(k, kinds.count(k), n, kinds.count(k) / n if n else 0.0, wilson95(kinds.count(k), n))
            for k in OUTCOMES + (COLLIDED_OTHER,) if k not in ("incomplete", COLLIDED_OTHER) or kinds.count(k)]


def _direct_and_survival(timed: List[RunReport], ends: List[float], total: float, tau: Optional[float]
                         ) -> Tuple[Optional[Direct], List[est.Incidence], Optional[est.Survival], List[float]]:
    """The direct collisions (their cumulative incidence with the other removals competing, and a
    rate per year of life with Garwood's interval), each removal's incidence, Kaplan-Meier
    survival and the censored lives."""
    if not ends or tau is None:
        return None, [], None, []
    ended = [None if r.this_run.censored else r.this_run.outcome for r in timed if r.this_run is not None]
    incidence = [est.cumulative_incidence(ends, ended, tau, k) for k in ("collided", "sun", "ejected")]
    hits = sum(1 for k in ended if k == "collided")
    g = garwood95(hits)
    direct = Direct(hits, len(timed), incidence[0], total, hits / total if total > 0 else None,
                    (g[0] / total, g[1] / total) if total > 0 else None)
    removed = [k is not None for k in ended]
    survival = est.kaplan_meier(ends, removed, tau=tau)
    censored = [t for t, r in zip(ends, removed) if not r]
    return direct, incidence, survival, censored


def _opik_start(same: List[RunReport]) -> Optional[OpikStart]:
    """Opik-Wetherill for each clone's starting orbit, the mean over the clones."""
    starts = [r.this_run.opik for r in same if r.this_run is not None and r.this_run.opik is not None]
    if not starts:
        return None
    problems = sorted({r.this_run.opik_problem for r in same if r.this_run is not None and r.this_run.opik_problem})
    incs = [o.inclination for o in starts]
    return OpikStart(clones=len(starts), inclination_min=min(incs), inclination_max=max(incs),
                     rate=float(np.mean([o.rate for o in starts])),
                     rate_intrinsic=float(np.mean([o.rate_intrinsic for o in starts])),
                     hill_rate=float(np.mean([o.hill_rate for o in starts])),
                     intrinsic=float(np.mean([o.intrinsic for o in starts])), problems=problems)


def _opik_path(timed: List[RunReport]) -> Optional[est.PathOpik]:
    """Opik-Wetherill along the clones' paths, pooled with each path's span as its weight."""
    paths = [r.this_run.path_opik for r in timed if r.this_run is not None and r.this_run.path_opik is not None]
    if not paths:
        return None
    w = np.array([p.span for p in paths])

    def pooled(name: str) -> float:
        return float(np.sum([getattr(p, name) * p.span for p in paths]) / w.sum())

    return est.PathOpik(lines=sum(p.lines for p in paths), skipped=sum(p.skipped for p in paths),
                        span=float(w.sum()), rate=pooled("rate"), rate_intrinsic=pooled("rate_intrinsic"),
                        hill_rate=pooled("hill_rate"), intrinsic=pooled("intrinsic"),
                        moid_below_hill=pooled("moid_below_hill"),
                        moid_below_hill_uniform=pooled("moid_below_hill_uniform"))


def _clone_rows_and_tests(timed: List[RunReport], expected: List[float], counts: List[int], direct: Optional[Direct],
                          ss: est.Supersizing) -> Tuple[List[CloneRow], Tuple[Optional[PoissonTest], ...]]:
    """One row per clone with an end time (its expected collisions by super-sizing and along its
    path, its own Poisson p-values), and the Poisson tests of the direct collisions against
    super-sizing, Opik-Wetherill along the paths and for the starting orbits (None where a clone
    lacks the estimate)."""
    clones: List[CloneRow] = []
    exp_path_total = 0.0
    exp_start_total = 0.0
    have_path = have_start = bool(timed)
    for r, e_ss, count in zip(timed, expected, counts):
        tr = r.this_run
        assert tr is not None and tr.end is not None
        hit = 1 if tr.outcome == "collided" else 0
        e_path = tr.path_opik.rate * tr.end if tr.path_opik is not None else None
        if e_path is None:
            have_path = False
        else:
            exp_path_total += e_path
        if tr.opik is None:
            have_start = False
        else:
            exp_start_total += tr.opik.rate * tr.end
        clones.append(CloneRow(folder=r.folder, designation=r.designation, outcome=tr.outcome, life=tr.end, passages=count,
                               expected_supersizing=e_ss, expected_opik_path=e_path, collisions=hit,
                               p_supersizing=poisson_test(hit, e_ss),
                               p_opik_path=None if e_path is None else poisson_test(hit, e_path)))
    hits = direct.collisions if direct else 0
    test_ss = PoissonTest(hits, ss.expected, poisson_test(hits, ss.expected)) if timed else None
    test_path = PoissonTest(hits, exp_path_total, poisson_test(hits, exp_path_total)) if have_path else None
    test_start = PoissonTest(hits, exp_start_total, poisson_test(hits, exp_start_total)) if have_start else None
    return clones, (test_ss, test_path, test_start)


def _joined(parts: List[np.ndarray]) -> np.ndarray:
    return np.concatenate(parts) if parts else np.zeros(0)


def _joined_pairs(parts: Sequence[Tuple[np.ndarray, np.ndarray]]) -> Tuple[np.ndarray, np.ndarray]:
    return _joined([p[0] for p in parts]), _joined([p[1] for p in parts])


class _TimeBinSum:
    """The clones' rates in time summed in their order, over fixed edges, with each clone's
    exposure, passages and expected collisions per bin kept (in single precision, 480 bytes a
    clone) for the bands' bootstrap over clones."""

    def __init__(self, edges: np.ndarray) -> None:
        self.edges = np.asarray(edges, dtype=float)
        bins = len(self.edges) - 1
        self.exposure, self.expected, self.covered, self.below = (np.zeros(bins) for _ in range(4))
        self.passages = np.zeros(bins, dtype=int)
        self.collisions = np.zeros(bins, dtype=int)
        self.rows: List[np.ndarray] = []
        self.clones = 0
        self.consistent = True

    def matches(self, edges: np.ndarray) -> bool:
        return self.consistent and np.array_equal(self.edges, edges)

    def add(self, p: TimeBinPart) -> None:
        if not np.array_equal(p.edges, self.edges):
            self.consistent = False
            return
        self.clones += 1
        self.exposure += p.exposure
        self.passages += p.passages
        self.expected += p.expected
        if p.collision_bin is not None:
            self.collisions[p.collision_bin] += 1
        self.covered += p.covered
        self.below += p.below
        self.rows.append(np.array([p.exposure, p.passages, p.expected], dtype=np.float32))

    def result(self) -> TimeBins:
        """The rates per bin, and each one's 95 % band from a Poisson bootstrap over clones: each
        resample weighs every clone by a Poisson(1) count, which for more than a few clones draws
        as the plain bootstrap does, in batches whose size does not grow with the study (the
        fixed SEED: the same bands for the same study)."""
        bins = len(self.edges) - 1
        exposure = self.exposure

        def per(x: np.ndarray, d: np.ndarray) -> List[Optional[float]]:
            return [float(a / b) if b > 0 else None for a, b in zip(x, d)]

        pass_band: List[Optional[Tuple[float, float]]] = [None] * bins
        coll_band: List[Optional[Tuple[float, float]]] = [None] * bins
        if len(self.rows) > 1:
            rows = np.stack(self.rows)          # clones x 3 x bins
            n = len(rows)
            rng = np.random.default_rng(est.SEED)
            sums = np.zeros((3, BAND_RESAMPLES, bins))
            batch = max(1, min(BAND_RESAMPLES, 1_000_000 // n))
            for start in range(0, BAND_RESAMPLES, batch):
                k = min(batch, BAND_RESAMPLES - start)
                weights = rng.poisson(1.0, size=(k, n)).astype(float)
                for j in range(3):
                    sums[j, start:start + k] = weights @ rows[:, j, :]
            with np.errstate(divide="ignore", invalid="ignore"):
                for band, num in ((pass_band, sums[1]), (coll_band, sums[2])):
                    rates = np.where(sums[0] > 0, num / sums[0], np.nan)
                    for j in range(bins):
                        column = rates[:, j][np.isfinite(rates[:, j])]
                        if exposure[j] > 0 and len(column):
                            lo, hi = np.percentile(column, [2.5, 97.5])
                            band[j] = (float(lo), float(hi))
        return TimeBins(edges=self.edges.tolist(), exposure=exposure.tolist(), passages=self.passages.tolist(),
                        passage_rate=per(self.passages, exposure), expected=self.expected.tolist(),
                        collision_rate=per(self.expected, exposure), collisions=self.collisions.tolist(),
                        moid_below_hill=per(self.below, self.covered), passage_rate_95=pass_band,
                        collision_rate_95=coll_band)
