"""The report as a library: load_run(folder) and load_study(folders) read the files kalventro runs
leave and return every estimate as dataclass fields; to_dict() gives the JSON document whose
layout docs/report-json.md describes (schema_version says which one). The command line only
formats what these return.
"""
from __future__ import annotations

import dataclasses
import math
import os
import re
import stat
from dataclasses import dataclass, field
from typing import Any, Dict, Iterable, List, Optional, Sequence, Tuple, Union

import numpy as np

from . import estimates as est
from . import reader
from .planets import KMS, Planet
from .stats import garwood95, poisson_test, wilson95

SCHEMA_VERSION = 1
OUTCOMES = ("survived", "collided", "sun", "ejected", "incomplete")
CLONE_FOLDER = re.compile(r"clone-\d{5}")
CLONE_LIKE = re.compile(r"clone-\d+")
# The record kalventro-ensemble keeps in a study folder: "key = value" lines, among them
# "clones = N"; its clones are clone-00001 to clone-N (five digits, N at most 99999).
STUDY_RECORD = "study-settings.txt"
MAX_CLONES = 99999
_RECORD_CLONES = re.compile(rb"clones = ([0-9]{1,9})")
PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]


class ReportError(Exception):
    """A folder or file the report cannot read; the message names it."""


class PictureError(ReportError):
    """A picture that cannot be written; the message names it."""


def display_path(path: PathLike) -> str:
    """A path as text that is always valid UTF-8: bytes that are not UTF-8 (a Latin-1 folder
    name) are shown as \\xNN escapes instead of lone surrogates."""
    return os.fsencode(path).decode("utf-8", "backslashreplace")


def shown_path(path: PathLike) -> str:
    """A path for a message on a terminal: display_path with control characters escaped too."""
    return reader.shown(display_path(path))


def _private(default: Any = None) -> Any:
    """A field kept for the pictures and the study, left out of to_dict()."""
    return field(default=default, repr=False, compare=False, metadata={"json": False})


def to_jsonable(obj: Any) -> Any:
    """JSON-ready copy: dataclasses as objects without their private fields, numpy values as
    numbers and lists, infinities and NaN as null."""
    if dataclasses.is_dataclass(obj) and not isinstance(obj, type):
        return {f.name: to_jsonable(getattr(obj, f.name)) for f in dataclasses.fields(obj)
                if f.metadata.get("json", True)}
    if isinstance(obj, dict):
        return {str(k): to_jsonable(v) for k, v in obj.items()}
    if isinstance(obj, (list, tuple)):
        return [to_jsonable(v) for v in obj]
    if isinstance(obj, np.ndarray):
        return [to_jsonable(v) for v in obj.tolist()]
    if isinstance(obj, (np.floating, float)):
        x = float(obj)
        return x if math.isfinite(x) else None
    if isinstance(obj, (np.integer, np.bool_)):
        return obj.item()
    return obj


class _Serial:
    def to_dict(self) -> Dict[str, Any]:
        out = to_jsonable(self)
        assert isinstance(out, dict)
        return out


# ---------------------------------------------------------------- one folder

@dataclass
class Closest:
    t: float
    q_over_R: float
    v_kms: float
    line: int


@dataclass
class RegisterRun(_Serial):
    """One run of a folder's register."""
    run: int
    line: int
    planet: Optional[str]
    header: Dict[str, float]
    passages: int
    closest: Optional[Closest]
    outcome: str
    end: Optional[float]
    end_bracket: Optional[Tuple[float, float]]
    censored: bool
    notes: List[str]


@dataclass
class PlanetInfo:
    number: int
    name: str
    hill_AU: float
    radius_AU: float
    radius_km: float


@dataclass
class SelfCheckResult:
    n: int
    ks_statistic: Optional[float]
    p_value: Optional[float]


@dataclass
class Ratio:
    """Observed passages inside R_H per year against a prediction."""
    observed: float
    predicted: float
    ratio: Optional[float]


@dataclass
class ThisRun(_Serial):
    """The register's last run, the one evolorb.txt and ovalis.in belong to."""
    run: int
    outcome: str
    end: Optional[float]
    end_bracket: Optional[Tuple[float, float]]
    censored: bool
    passages: int
    planet: Optional[PlanetInfo] = None
    supersizing: Optional[est.Supersizing] = None
    opik: Optional[est.Opik] = None
    opik_problem: Optional[str] = None      # why the starting orbit gives no Opik-Wetherill value
    path_opik: Optional[est.PathOpik] = None
    passage_rate: Optional[float] = None     # observed passages inside R_H per year
    passages_start: Optional[Ratio] = None   # against the starting orbit's Opik-Wetherill
    passages_path: Optional[Ratio] = None    # against the path average
    self_check: Optional[SelfCheckResult] = None
    fractions: Any = _private()              # b^2 / b_H^2 of the passages (numpy array)
    passage_set: Any = _private()            # est.PassageSet


@dataclass
class RunReport(_Serial):
    """Everything one folder gives: each run of its register, and the estimates of its last run."""
    folder: str
    runs: List[RegisterRun]
    notes: List[str]
    problems: List[str]
    this_run: Optional[ThisRun]
    path: Any = _private()                   # the folder as given (str or bytes)
    register_run: Any = _private()           # reader.Run of the last run
    evolution: Any = _private()              # reader.Evolution or None
    ovalis: Any = _private()                 # reader.Ovalis or None
    lines_left_out: int = _private(0)        # problems counts them up to MAX_LISTED per file


def _ratio(observed: Optional[float], predicted: Optional[float]) -> Optional[Ratio]:
    if observed is None or predicted is None or not math.isfinite(predicted):
        return None
    return Ratio(observed, predicted, observed / predicted if predicted > 0 else None)


def _read(kind: str, path: PathLike) -> Any:
    readers = {"register": reader.read_register, "evolution": reader.read_evolution,
               "ovalis": reader.read_ovalis}
    try:
        return readers[kind](os.fsdecode(path))
    except reader.InputRefused as err:
        raise ReportError(str(err)) from None
    except IsADirectoryError:
        raise ReportError(f"{shown_path(path)} is a folder, not a file") from None
    except OSError as err:
        raise ReportError(f"cannot read {shown_path(path)}: {err.strerror or err}") from None


def load_run(folder: PathLike, total_time: Optional[float] = None) -> RunReport:
    """Reads one folder where kalventro ran (encuentros.txt required; evolorb.txt and ovalis.in
    when present) and works out its estimates; `total_time` (yr) when the run was meant to stop
    before the planet's own total time (a study's total_time). Raises ReportError naming the
    file it cannot read."""
    folder_s = os.fsdecode(folder)
    reg_path = os.path.join(folder_s, "encuentros.txt")
    if not os.path.lexists(reg_path):
        raise ReportError(f"no encuentros.txt in {shown_path(folder)}")
    register = _read("register", reg_path)
    problems = list(register.problems)
    notes: List[str] = []
    evolution = ovalis = None
    this = register.runs[-1] if register.runs else None
    ev_path, ov_path = os.path.join(folder_s, "evolorb.txt"), os.path.join(folder_s, "ovalis.in")
    if os.path.lexists(ev_path):
        evolution = _read("evolution", ev_path)
        problems += evolution.problems
        if this is not None and not est.evolution_matches(this, evolution):
            notes.append("evolorb.txt does not start with the register's last asteroid: not used")
            evolution = None
    if os.path.lexists(ov_path):
        ovalis = _read("ovalis", ov_path)
        problems += ovalis.problems
        if this is not None and not est.ovalis_matches(this, ovalis):
            if len(ovalis.q_r):
                notes.append("ovalis.in does not hold the last run's passages (a run without passages "
                             "leaves the older file): not used")
            ovalis = None
    runs = []
    for k, run in enumerate(register.runs):
        last = run is this
        out = est.run_outcome(run, evolution if last else None, ovalis if last else None, total_time)
        closest = None
        if len(run.passages):
            c = run.passages[int(np.argmin(run.passages.q_r))]
            closest = Closest(c.t, c.q_r, c.v, c.line)
        runs.append(RegisterRun(k + 1, run.line, run.planet_name, run.header, len(run.passages), closest,
                                out.kind, out.end, out.bracket, out.censored, out.notes))
    report = RunReport(display_path(folder), runs, notes, [str(p) for p in problems], None,
                       folder, this, evolution, ovalis, sum(p.more or 1 for p in problems))
    if this is None:
        notes.append("the register holds no run")
        return report
    last_run = runs[-1]
    tr = ThisRun(len(runs), last_run.outcome, last_run.end, last_run.end_bracket, last_run.censored,
                 len(this.passages))
    report.this_run = tr
    planet = this.planet
    if planet is None:
        notes.append("planet unknown (header line malformed): no physical estimates")
        return report
    tr.planet = PlanetInfo(planet.number, planet.name, planet.hill, planet.radius, planet.radius_km)
    ps = est.passage_set(this.passages, planet, ovalis)
    tr.passage_set = ps
    tr.supersizing = est.supersizing(ps, planet, tr.end)
    if tr.end:
        tr.passage_rate = len(ps.shares) / tr.end
    if all(k in this.header for k in ("a", "e", "i", "node")):
        try:
            tr.opik = est.opik(this.header, planet)
        except ValueError as err:
            tr.opik_problem = f"no Opik-Wetherill estimate: {err}"
    else:
        tr.opik_problem = "no Opik-Wetherill estimate: the header lacks the starting elements"
    if evolution is not None:
        tr.path_opik = est.path_opik(evolution, planet, tr.end)
    tr.passages_start = _ratio(tr.passage_rate, tr.opik.hill_rate if tr.opik else None)
    tr.passages_path = _ratio(tr.passage_rate, tr.path_opik.hill_rate if tr.path_opik else None)
    sc = est.self_check(ps, planet)
    tr.self_check = SelfCheckResult(sc.n, sc.statistic, sc.pvalue)
    tr.fractions = sc.fractions
    return report


# ---------------------------------------------------------------- several folders: the study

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


@dataclass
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


@dataclass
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


@dataclass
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


@dataclass
class Study(_Serial):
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
    fractions: Any = _private()
    censored_times: Any = _private()
    speeds: Any = _private()          # (v_imp km/s, weight) arrays
    radiant_points: Any = _private()  # (lon, lat, weight) arrays


@dataclass
class StudyReport(_Serial):
    schema_version: int
    folders: List[RunReport]
    study: Optional[Study]
    pictures: List[str] = field(default_factory=list)   # names inside picture_folder
    picture_folder: Optional[str] = None
    warnings: List[str] = _private(())   # folders left out or counted once, and why


def find_clones(folder: PathLike) -> List[str]:
    """A study's clone folders (clone-00001 ...) inside `folder`, in order; [] when there are none."""
    base = os.fsdecode(folder)
    try:
        names = os.listdir(base)
    except OSError:
        return []
    return [os.path.join(base, n) for n in sorted(names)
            if CLONE_FOLDER.fullmatch(n) and os.path.isdir(os.path.join(base, n))]


def _listed(names: Sequence[str], most: int = 10) -> str:
    shown = ", ".join(reader.shown(n) for n in names[:most])
    return shown + (f" and {len(names) - most} more" if len(names) > most else "")


def recorded_clones(record: str) -> Tuple[Optional[int], Optional[str]]:
    """The number of clones a study's record (study-settings.txt) gives, or None with the reason
    (None, None when there is no record). The record is a few hundred bytes: at most 64 KiB of it
    is read, and nothing that is not a regular file (a pipe in its place cannot hold the report)."""
    if not os.path.lexists(record):
        return None, None
    fall_back = "every clone-NNNNN folder counted"
    try:
        fd = os.open(record, os.O_RDONLY | os.O_NONBLOCK)
    except OSError as err:
        return None, f"cannot read {shown_path(record)} ({err.strerror}): {fall_back}"
    try:
        if not stat.S_ISREG(os.fstat(fd).st_mode):
            return None, f"{shown_path(record)} is not a file: {fall_back}"
        data = os.read(fd, 64 * 1024 + 1)
    except OSError as err:
        return None, f"cannot read {shown_path(record)} ({err.strerror}): {fall_back}"
    finally:
        os.close(fd)
    found = {int(m.group(1)) for m in map(_RECORD_CLONES.fullmatch, data.split(b"\n")) if m}
    if len(data) > 64 * 1024 or len(found) != 1 or not 1 <= min(found) <= MAX_CLONES:
        return None, f"{shown_path(record)} gives no number of clones (a 'clones = N' line): {fall_back}"
    return found.pop(), None


def study_clones(folder: PathLike) -> Tuple[List[str], List[str]]:
    """A study folder's clone folders, in order, and warnings. With the study's record
    (study-settings.txt, written by kalventro-ensemble) its clones are clone-00001 to clone-N:
    any other clone-like folder (a stray clone-00042 in an 8-clone study) is left out and named
    in a warning, and missing clones are named too. Without a record, every clone-NNNNN folder.
    ([], []) when the folder holds no clone folder."""
    base = os.fsdecode(folder)
    try:
        names = os.listdir(base)
    except OSError:
        return [], []
    like = sorted(n for n in names if CLONE_LIKE.fullmatch(n) and os.path.isdir(os.path.join(base, n)))
    if not like:
        return [], []
    count, problem = recorded_clones(os.path.join(base, STUDY_RECORD))
    warnings = [problem] if problem else []
    if count is None:
        return [os.path.join(base, n) for n in like if CLONE_FOLDER.fullmatch(n)], warnings
    study = [f"clone-{k:05d}" for k in range(1, count + 1)]
    mine = set(study)
    others = [n for n in like if n not in mine]
    present = set(like)
    missing = [n for n in study if n not in present]
    where = shown_path(base)
    of = f"the study's {count} clone{'s' if count > 1 else ''} ({STUDY_RECORD})"
    if others:
        warnings.append(f"{where} holds {_listed(others)}, not one of {of}: left out")
    if missing:
        warnings.append(f"{where} lacks {_listed(missing)} of {of}")
    return [os.path.join(base, n) for n in study if n in present], warnings


def _identity(folder: PathLike) -> Tuple[Any, ...]:
    """What tells two names of one folder apart from two folders: its device and inode (a
    symbolic link, a path through .. or a trailing slash name the same folder), else its path."""
    try:
        st = os.stat(folder)
        return ("inode", st.st_dev, st.st_ino)
    except (OSError, ValueError):
        return ("path", os.path.normpath(os.path.abspath(os.fsdecode(folder))))


def gather_folders(folders: Iterable[PathLike], origins: Optional[Sequence[str]] = None
                   ) -> Tuple[List[PathLike], List[str]]:
    """The folders to read, each once, and warnings: a study folder stands for its clones (see
    study_clones); a folder named twice (the same line twice in a --from list, two names of one
    folder) is counted once, and a warning says so. `origins[k]` says where folders[k] was named
    ("list.txt:3"; "" for the command line)."""
    warnings: List[str] = []
    named: List[Tuple[PathLike, str]] = []
    for k, f in enumerate(folders):
        where = origins[k] if origins is not None else ""
        if not os.path.lexists(os.path.join(os.fsdecode(f), "encuentros.txt")):
            clones, said = study_clones(f)
            warnings += said
            if clones:
                named += [(c, where) for c in clones]
                continue
        named.append((f, where))
    out: List[PathLike] = []
    seen: Dict[Tuple[Any, ...], Tuple[PathLike, str]] = {}
    for f, where in named:
        key = _identity(f)
        if key not in seen:
            seen[key] = (f, where)
            out.append(f)
            continue
        first, first_where = seen[key]
        name, first_name = shown_path(f), shown_path(first)
        if name == first_name and not where and not first_where:
            warnings.append(f"{name} is given twice: counted once")
        elif name == first_name:
            warnings.append(f"{name} is named twice ({first_where or 'command line'} and "
                            f"{where or 'command line'}): counted once")
        else:
            warnings.append(f"{name}{f' ({where})' if where else ''} is the same folder as "
                            f"{first_name}{f' ({first_where})' if first_where else ''}: counted once")
    return out, warnings


def expand_folders(folders: Iterable[PathLike]) -> List[PathLike]:
    """Each folder once, or, for a study folder without its own register, its clones."""
    return gather_folders(folders)[0]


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


def _time_bins(reports: Sequence[RunReport], planet: Planet, tau: float, bins: int = 40) -> TimeBins:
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

    return TimeBins(edges.tolist(), exposure.tolist(), passages.tolist(), per(passages, exposure),
                    expected.tolist(), per(expected, exposure), collisions.tolist(), per(below, covered))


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
    sets = [r.this_run.passage_set for r in timed if r.this_run is not None]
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
        opik_start = OpikStart(len(starts), min(incs), max(incs), float(np.mean([o.rate for o in starts])),
                               float(np.mean([o.rate_intrinsic for o in starts])),
                               float(np.mean([o.hill_rate for o in starts])),
                               float(np.mean([o.intrinsic for o in starts])), start_problems)
    paths = [(r.this_run.path_opik, r) for r in timed if r.this_run is not None and r.this_run.path_opik is not None]
    opik_path = None
    if paths:
        w = np.array([p.span for p, _ in paths])

        def pooled(name: str) -> float:
            return float(np.sum([getattr(p, name) * p.span for p, _ in paths]) / w.sum())

        opik_path = est.PathOpik(sum(p.lines for p, _ in paths), sum(p.skipped for p, _ in paths), float(w.sum()),
                                 pooled("rate"), pooled("rate_intrinsic"), pooled("hill_rate"), pooled("intrinsic"),
                                 pooled("moid_below_hill"), pooled("moid_below_hill_uniform"))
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
        clones.append(CloneRow(r.folder, tr.outcome, tr.end, len(tr.passage_set.shares), e_ss, e_path, hit,
                               poisson_test(hit, e_ss), None if e_path is None else poisson_test(hit, e_path)))
    hits = direct.collisions if direct else 0
    test_ss = PoissonTest(hits, ss.expected, poisson_test(hits, ss.expected)) if timed else None
    test_path = PoissonTest(hits, exp_path_total, poisson_test(hits, exp_path_total)) if have_path else None
    test_start = PoissonTest(hits, exp_start_total, poisson_test(hits, exp_start_total)) if have_start else None

    joined = est.PassageSet(reader.Passages.concat(s.passages for s in sets),
                            np.concatenate([s.q_r for s in sets]) if sets else np.zeros(0),
                            np.concatenate([s.shares for s in sets]) if sets else np.zeros(0), [])
    sc = est.self_check(joined, planet)
    speeds = impact_speeds(joined, planet)
    speed_hist = _histogram(speeds[0], speeds[1], np.linspace(0.0, 80.0, 41))
    radiants = None
    lon, lat, wts = joined.passages.lon, joined.passages.lat, joined.shares
    if len(lon) and wts.sum() > 0:
        lat_bins, lon_bins = np.linspace(-90, 90, 13), np.linspace(0, 360, 25)
        h, le, la = np.histogram2d(lat, lon, bins=(lat_bins, lon_bins), weights=wts)  # type: ignore[arg-type]
        radiants = Radiants(la.tolist(), le.tolist(), (h / h.sum()).tolist())
    return Study(planet.name, len(same), len(timed), len(reports) - len(same), tau, outcomes, direct, ss,
                 opik_start, opik_path, passage_rate,
                 _ratio(passage_rate, opik_start.hill_rate if opik_start else None),
                 _ratio(passage_rate, opik_path.hill_rate if opik_path else None),
                 test_ss, test_path, test_start, SelfCheckResult(sc.n, sc.statistic, sc.pvalue), survival,
                 incidence, clones, _time_bins(timed, planet, tau) if tau else None, speed_hist, radiants,
                 sc.fractions, censored, speeds, (lon, lat, wts))
