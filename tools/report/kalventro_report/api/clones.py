"""A study's clones read and reduced, in parallel: each clone's folder is read and its estimates
worked out in a worker process, which hands back only what the study needs of it (a
CloneResult: the folder's report without its columns, the clone's sums, a few numbers per
passage and the pictures' bins). Memory then grows with what one worker holds, not with the
study; the results come back in the clones' order, so the study is the same whatever the
number of workers.
"""
from __future__ import annotations

import math
import multiprocessing
import os
from dataclasses import dataclass, field
from typing import Callable, Dict, Iterator, List, Optional, Sequence, Tuple, Union

import numpy as np

from .. import estimates as est
from .. import target_plane as tp
from ..planets import KMS, PLANETS, Planet
from .errors import PathLike, ReportError
from .run import RunReport, load_run

# The study's histograms, whose lengths docs/report-schema.json gives: the rates in time over
# TIME_BINS equal bins from 0 to tau; impact speeds over SPEED_BINS bins from 0 to SPEED_MAX km/s
# (faster ones counted in the last); radiants over RADIANT_LAT_BINS x RADIANT_LON_BINS cells of
# latitude -90 to 90 deg and longitude 0 to 360 deg.
TIME_BINS = 40
SPEED_BINS = 40
SPEED_MAX = 80.0
RADIANT_LAT_BINS = 12
RADIANT_LON_BINS = 24
# The radiants picture's cells: 10 x 10 deg (36 of longitude from -180, 18 of latitude).
SKY_LON_CELLS = 36
SKY_LAT_CELLS = 18
# The encounter speeds U: counted in bins of 0.5 km/s up to SPEED_MAX (an Earth-crosser's span a
# few km/s).
U_BINS = 160
# The share of q / R_H below x, drawn against the law x^2: counted in this many equal bins of
# q / R_H from 0 to 1 (a passage at the edge of the recording limit in the last).
HILL_BINS = 40
# The encounter map's density: MAP_CELLS x MAP_CELLS square cells over the polar map's plane.
MAP_CELLS = 120
# Below this many passages the encounter map draws each one; the study keeps their points until
# its passages pass it.
DENSITY_FROM = 400
# The orbit-evolution picture's median and band come from at most this many clones' series
# (every k-th clone of a larger study): enough for a 5-95 % band, bounded in memory (20 MB for
# full-length Earth clones).
SERIES_MAX = 500
# Clones read by one task of a worker: the starting orbit's Opik-Wetherill is worked out once a
# task for clones that share it (a study's clones usually do).
CHUNK_MOST = 16


def map_radius(q_r: np.ndarray) -> np.ndarray:
    """The encounter map's radial coordinate, log10(q / R / 0.5), q / R below 0.5 at the centre."""
    inner = 0.5
    return np.log10(np.maximum(np.asarray(q_r, dtype=float), inner) / inner)


def map_extent(planet: Planet) -> float:
    """The encounter map's outer radius: 1.15 Hill radii on map_radius's scale."""
    return float(map_radius(np.array([planet.hill / planet.radius * 1.15]))[0])


@dataclass
class TimeBinPart:
    """One clone's share of the rates in time, over given bin edges (yr)."""
    edges: np.ndarray
    exposure: np.ndarray        # years alive in each bin
    passages: np.ndarray        # passages inside R_H
    expected: np.ndarray        # super-sizing expected collisions
    collision_bin: Optional[int]  # bin of its direct collision
    covered: np.ndarray         # years of evolorb.txt lines in each bin
    below: np.ndarray           # of which with the MOID below R_H


@dataclass
class Series:
    """A clone's orbit evolution for the pictures: times (yr), a (AU), e, i (deg), MOID (AU)."""
    t: np.ndarray
    a: np.ndarray
    e: np.ndarray
    i: np.ndarray
    moid: np.ndarray


@dataclass
class CloneResult:
    """What the study needs of one folder."""
    report: RunReport                 # without its columns (register, evolution, passages)
    planet: Optional[int]             # planet number of the register's last run
    usable: bool                      # its last run has a planet and passages worked out
    shares: np.ndarray = field(default_factory=lambda: np.zeros(0))      # super-sizing shares
    fractions: np.ndarray = field(default_factory=lambda: np.zeros(0))   # b^2 / b_H^2, clipped at 1
    speeds: np.ndarray = field(default_factory=lambda: np.zeros(0))      # v_imp (km/s)
    set_notes: List[str] = field(default_factory=list)                   # the passage set's notes
    inverse_bh2: float = 0.0          # sum over passages of 1 / b_H^2 (km^-2)
    radiants: np.ndarray = field(default_factory=lambda: np.zeros((RADIANT_LAT_BINS, RADIANT_LON_BINS)))
    bins: Optional[TimeBinPart] = None
    map_cells: np.ndarray = field(default_factory=lambda: np.zeros(0, dtype=np.int32))  # flat density cells
    map_points: Optional[Tuple[np.ndarray, np.ndarray]] = None   # angle (rad), q / R of each passage
    hits: Tuple[np.ndarray, np.ndarray] = field(default_factory=lambda: (np.zeros(0), np.zeros(0)))
    series: Optional[Series] = None
    passage_times: np.ndarray = field(default_factory=lambda: np.zeros(0))
    encounter_speeds: np.ndarray = field(default_factory=lambda: np.zeros(0))  # U (km/s), from q and speed
    q_hill: np.ndarray = field(default_factory=lambda: np.zeros(HILL_BINS))    # passages per bin of q / R_H
    sky_sun: np.ndarray = field(default_factory=lambda: np.zeros((SKY_LON_CELLS, SKY_LAT_CELLS)))
    plane: Optional["PlanePart"] = None


@dataclass
class PlanePart:
    """A clone's passages in the target plane, from its passages.csv: the passages of its
    passage set (inside R_H) whose row is there and has a target plane."""
    rows: int                 # passages of the passage set matched to a row of passages.csv
    xi: np.ndarray            # planet radii
    zeta: np.ndarray
    b: np.ndarray
    b_c: np.ndarray
    hit: np.ndarray           # the register's q / R below 1: a collision
    shares: np.ndarray        # their super-sizing shares
    moid: np.ndarray          # moid_check: 1 holds, 0 does not, -1 not checked


def plane_part(report: RunReport, planet: Planet, ps: est.PassageSet) -> Optional[PlanePart]:
    """The clone's target plane, or None when its folder has no passages.csv."""
    if report.path is None or report.register_run is None:
        return None
    table = tp.folder_table(report.path)
    if table is None:
        return None
    run = report.register_run.passages
    rows = tp.matched_rows(table, run.t, run.planet)
    # The passage set's passages are the register's inside R_H, found by their line number.
    where = np.searchsorted(run.line, ps.passages.line)
    mine = rows[where]
    found = mine >= 0
    r = mine[found]
    xi, zeta, b, b_c = (np.asarray(getattr(table, n)[r], dtype=float) for n in ("xi", "zeta", "b", "b_c"))
    plane = np.isfinite(xi) & np.isfinite(b) & np.isfinite(b_c)
    t = ps.passages.t[found][plane]
    ev = report.evolution
    checks = (tp.moid_check(t, xi[plane] * planet.radius, ev.t, ev.moid) if ev is not None
              else np.full(len(t), -1, dtype=int))
    return PlanePart(rows=int(found.sum()), xi=xi[plane], zeta=zeta[plane], b=b[plane], b_c=b_c[plane],
                     hit=(ps.q_r[found] < 1)[plane], shares=np.asarray(ps.shares, dtype=float)[found][plane],
                     moid=checks)


def time_bin_part(report: RunReport, planet: Planet, edges: np.ndarray) -> Optional[TimeBinPart]:
    """The clone's exposure, passages, expected collisions, direct collision and MOID time in
    the bins of `edges`; None when it has no end time."""
    tr = report.this_run
    if tr is None or tr.end is None or tr.passage_set is None:
        return None
    bins = len(edges) - 1
    exposure = np.clip(np.minimum(edges[1:], tr.end) - edges[:-1], 0.0, None)
    ps = tr.passage_set
    k = np.clip(np.searchsorted(edges, ps.passages.t, side="right") - 1, 0, bins - 1)
    hit = None
    if tr.outcome == "collided":
        hit = min(max(int(np.searchsorted(edges, tr.end, side="right")) - 1, 0), bins - 1)
    covered: np.ndarray = np.zeros(bins)
    below: np.ndarray = np.zeros(bins)
    ev = report.evolution
    if ev is not None and len(ev.t):
        stop = min(max(tr.end, ev.t[-1]), ev.t[-1] + planet.output_interval)
        w = np.diff(np.append(ev.t, stop))
        kk = np.clip(np.searchsorted(edges, ev.t, side="right") - 1, 0, bins - 1)
        covered = np.bincount(kk, weights=w, minlength=bins)
        below = np.bincount(kk, weights=w * (ev.moid < planet.hill), minlength=bins)
    return TimeBinPart(edges, exposure, np.bincount(k, minlength=bins), np.bincount(k, weights=ps.shares, minlength=bins),
                       hit, covered, below)


def expected_tau(planet: Planet, total_time: Optional[float]) -> float:
    """The study's last time as it usually is: the runs' total time, which a surviving clone
    reaches. The rates in time are binned up to it in the workers; a study whose latest end
    falls elsewhere has them binned again."""
    return planet.total_time if total_time is None else min(total_time, planet.total_time)


def clone_result(report: RunReport, total_time: Optional[float] = None) -> CloneResult:
    """Reduces one folder's report (as load_run returns it) to what the study needs; the report
    is left as it is."""
    run = report.register_run
    planet = run.planet if run is not None else None
    tr = report.this_run
    out = CloneResult(report=report, planet=planet.number if planet is not None else None,
                      usable=planet is not None and tr is not None and tr.passage_set is not None)
    if planet is not None and tr is not None and tr.passage_set is not None:
        ps = tr.passage_set
        out.shares = np.ascontiguousarray(ps.shares, dtype=float)
        out.fractions = np.asarray(tr.fractions if tr.fractions is not None else np.zeros(0), dtype=float)
        w2 = est.v_inf2(ps.q_r, ps.passages.v, planet)
        out.speeds = np.sqrt(w2 + planet.v_esc ** 2) / KMS
        out.set_notes = list(ps.notes)
        rh = planet.hill_at(ps.passages.t)
        with np.errstate(divide="ignore"):
            bh2 = np.where(w2 > 0, rh * rh + 2.0 * planet.gm * rh / np.where(w2 > 0, w2, 1.0), np.inf)
        out.inverse_bh2 = float(np.sum(1.0 / (bh2 / planet.radius ** 2 * planet.radius_km ** 2)))
        lon, lat = ps.passages.lon, ps.passages.lat
        if len(lon):
            lat_bins = np.linspace(-90, 90, RADIANT_LAT_BINS + 1)
            lon_bins = np.linspace(0, 360, RADIANT_LON_BINS + 1)
            out.radiants = np.histogram2d(lat, lon, bins=(lat_bins, lon_bins), weights=out.shares)[0]  # type: ignore[arg-type]
            # The radiants' longitude from the Sun's as the planet sees it, -180 to 180: the frame
            # in which a planet's encounters show their apex and antihelion sources.
            sun = np.mod(lon - planet.sun_longitude(ps.passages.t) + 180.0, 360.0) - 180.0
            out.sky_sun = np.histogram2d(sun, lat, bins=[np.arange(-180, 181, 10), np.arange(-90, 91, 10)],
                                         weights=out.shares)[0]
        out.passage_times = np.asarray(ps.passages.t, dtype=float)
        out.encounter_speeds = np.sqrt(np.maximum(w2, 0.0)) / KMS
        q_hill = ps.q_r * planet.radius / rh
        out.q_hill = np.bincount(np.clip((q_hill * HILL_BINS).astype(int), 0, HILL_BINS - 1),
                                 minlength=HILL_BINS).astype(float)
        out.plane = plane_part(report, planet, ps)
        out.bins = time_bin_part(report, planet, np.linspace(0.0, expected_tau(planet, total_time), TIME_BINS + 1))
    if planet is not None and report.ovalis is not None and len(report.ovalis.q_r):
        q, ang = report.ovalis.q_r, report.ovalis.angle
        passages = run.passages if run is not None else None
        if passages is not None and len(passages) == len(q) and np.any(passages.planet != planet.number):
            # Among several planets the map is the run's planet's: its own passages only.
            own = passages.planet == planet.number
            q, ang = q[own], ang[own]
        hit = q < 1
        out.hits = (ang[hit], q[hit])
        top = map_extent(planet)
        rr = map_radius(q[~hit])
        x, y = rr * np.cos(ang[~hit]), rr * np.sin(ang[~hit])
        ix = np.clip(((x + top) / (2 * top) * MAP_CELLS).astype(int), 0, MAP_CELLS - 1)
        iy = np.clip(((y + top) / (2 * top) * MAP_CELLS).astype(int), 0, MAP_CELLS - 1)
        out.map_cells = (iy * MAP_CELLS + ix).astype(np.int32)
        if len(q) <= DENSITY_FROM:
            out.map_points = (ang[~hit], q[~hit])
    ev = report.evolution
    if ev is not None and len(ev.t):
        # Single precision: a picture's lines, and half the memory of a large study's sample.
        out.series = Series(*(np.asarray(x, dtype=np.float32) for x in (ev.t, ev.a, ev.e, ev.i, ev.moid)))
    return out


def _without_columns(report: RunReport) -> RunReport:
    """The report without its columns (the register's runs, evolorb.txt, ovalis.in, the passage
    set): what crosses from a worker and what a study keeps of each folder."""
    report.register_run = None
    report.evolution = None
    report.ovalis = None
    if report.this_run is not None:
        report.this_run.passage_set = None
        report.this_run.fractions = None
    return report


def read_clone(folder: PathLike, total_time: Optional[float],
               starts: Optional[Dict[Tuple[int, float, float, float, float], est.Opik]] = None) -> CloneResult:
    """One folder read and reduced; `starts` holds the starting orbits' Opik-Wetherill already
    worked out, by (planet, a, e, i, node), and gains this clone's."""
    result = clone_result(load_run(folder, total_time, starts), total_time)
    _without_columns(result.report)
    return result


# The runs' total time: one for every folder, or each folder's own (a study's clones take their
# study's total_time; see folders.gather_study).
TotalTimes = Union[Optional[float], Sequence[Optional[float]]]


def per_folder(total_time: TotalTimes, folders: int) -> List[Optional[float]]:
    """`total_time` as one value per folder."""
    if total_time is None or isinstance(total_time, (int, float)):
        return [total_time] * folders
    times = list(total_time)
    if len(times) != folders:
        raise ValueError(f"{len(times)} total times for {folders} folders")
    return times


# What a worker hands back for one folder: its result, or the message of the ReportError it met.
_Outcome = Union[CloneResult, str]


def _read_chunk(task: Tuple[Sequence[PathLike], Sequence[Optional[float]]]) -> List[_Outcome]:
    folders, times = task
    starts: Dict[Tuple[int, float, float, float, float], est.Opik] = {}
    out: List[_Outcome] = []
    for f, total_time in zip(folders, times):
        try:
            out.append(read_clone(f, total_time, starts))
        except ReportError as err:
            out.append(str(err))
            break          # the study stops at its first unreadable folder
    return out


def _end_with_parent(parent: int) -> None:
    """A worker ends when the report ends, however it ends (a SIGKILL, or a SIGTERM passed on by
    kalventro-ensemble): Linux sends it SIGTERM when its parent goes, so no worker is left
    reading a study's folders after its report; one whose parent went before it asked ends at
    once. Elsewhere the pool's own shutdown does it."""
    try:
        import ctypes
        import signal

        pr_set_pdeathsig = 1
        ctypes.CDLL("libc.so.6", use_errno=True).prctl(pr_set_pdeathsig, int(signal.SIGTERM))
        if os.getppid() != parent:
            os._exit(1)
        # Python's own SIGINT handler would print a traceback in every worker on Ctrl-C.
        signal.signal(signal.SIGINT, signal.SIG_IGN)
    except (OSError, AttributeError):
        pass


def worker_count(jobs: Optional[int] = None) -> int:
    """Workers to use: `jobs`, else KALVENTRO_REPORT_JOBS, else the cores this process may run on."""
    if jobs is None:
        env = os.environ.get("KALVENTRO_REPORT_JOBS", "")
        jobs = int(env) if env.isdigit() and int(env) > 0 else None
    if jobs is None:
        try:
            jobs = len(os.sched_getaffinity(0))
        except (AttributeError, OSError):
            jobs = os.cpu_count() or 1
    return max(1, jobs)


# Told how many folders of how many have been read, as chunks of them come back.
Progress = Callable[[int, int], None]


def read_clones(folders: Sequence[PathLike], total_time: TotalTimes = None,
                jobs: Optional[int] = None, progress: Optional[Progress] = None) -> Iterator[CloneResult]:
    """Every folder read and reduced, in order, over `jobs` worker processes (see worker_count;
    one: in this process). Raises the ReportError of the first folder that cannot be read.
    `progress`, when given, is told of the folders read so far after each chunk."""
    workers = min(worker_count(jobs), max(1, len(folders)))
    size = max(1, min(CHUNK_MOST, math.ceil(len(folders) / (4 * workers))))
    times = per_folder(total_time, len(folders))
    tasks = [(folders[k:k + size], times[k:k + size]) for k in range(0, len(folders), size)]
    if workers == 1 or len(tasks) == 1:
        results: Iterator[List[_Outcome]] = map(_read_chunk, tasks)
        yield from _checked(results, len(folders), progress)
        return
    context = multiprocessing.get_context("fork")
    with context.Pool(workers, initializer=_end_with_parent, initargs=(os.getpid(),)) as pool:
        yield from _checked(pool.imap(_read_chunk, tasks), len(folders), progress)


def _rebin_chunk(task: Tuple[Sequence[PathLike], Sequence[Optional[float]], np.ndarray]) -> List[Optional[TimeBinPart]]:
    folders, times, edges = task
    out: List[Optional[TimeBinPart]] = []
    for f, total_time in zip(folders, times):
        report = load_run(f, total_time)
        run = report.register_run
        planet = run.planet if run is not None else None
        out.append(time_bin_part(report, planet, edges) if planet is not None else None)
    return out


def rebin_clones(folders: Sequence[PathLike], total_time: TotalTimes, edges: np.ndarray,
                 jobs: Optional[int] = None) -> Iterator[Optional[TimeBinPart]]:
    """Each folder's rates in time over `edges`, read again (a study whose latest end is not the
    runs' total time), in order."""
    workers = min(worker_count(jobs), max(1, len(folders)))
    size = max(1, min(CHUNK_MOST, math.ceil(len(folders) / (4 * workers))))
    times = per_folder(total_time, len(folders))
    tasks = [(folders[k:k + size], times[k:k + size], edges) for k in range(0, len(folders), size)]
    if workers == 1 or len(tasks) == 1:
        for part in map(_rebin_chunk, tasks):
            yield from part
        return
    with multiprocessing.get_context("fork").Pool(workers, initializer=_end_with_parent,
                                                  initargs=(os.getpid(),)) as pool:
        for part in pool.imap(_rebin_chunk, tasks):
            yield from part


def _checked(chunks: Iterator[List[_Outcome]], total: int, progress: Optional[Progress]) -> Iterator[CloneResult]:
    read = 0
    for chunk in chunks:
        for item in chunk:
            if isinstance(item, str):
                raise ReportError(item)
            read += 1
            yield item
        if progress is not None:
            progress(read, total)
