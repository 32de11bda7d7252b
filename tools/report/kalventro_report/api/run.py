"""One folder where kalventro ran: each run of its register, and the estimates of its last run."""
from __future__ import annotations

import math
import os
import stat
from dataclasses import dataclass, field
from typing import Callable, Dict, List, Optional, Tuple, TypeVar

import numpy as np

from .. import estimates as est
from .. import reader
from ..planets import PLANETS
from .errors import PathLike, ReportError, display_path, shown_path
from .folders import STUDY_RECORD, recorded_clones
from .schema import OPTIONAL, Serial, private_field

_T = TypeVar("_T")

# A clone of a catalogued object (kalventro-ensemble with orbits from an MPC or JPL SBDB file)
# holds this file: one line, the object's designation ("(433) Eros", "2004 MN4"). Typed
# studies' clones have none.
DESIGNATION_FILE = "designation.txt"
# The longest designation read, in characters: catalogue names are a few tens ("(3200)
# Phaethon", "C/1995 O1 (Hale-Bopp)"); more is not a designation.
DESIGNATION_MOST = 200


@dataclass(kw_only=True)
class Closest:
    t: float
    q_over_R: float
    v_kms: float
    line: int


@dataclass(kw_only=True)
class RegisterRun(Serial):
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
    # The other planet the asteroid hit, in a run among several planets; absent otherwise.
    collided_with: Optional[str] = field(default=None, metadata=OPTIONAL)


@dataclass(kw_only=True)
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


@dataclass(kw_only=True)
class ThisRun(Serial):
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
    fractions: Optional[np.ndarray] = private_field(None)       # b^2 / b_H^2 of the passages
    passage_set: Optional[est.PassageSet] = private_field(None)
    # The other planet the asteroid hit, in a run among several planets; absent otherwise.
    collided_with: Optional[str] = field(default=None, metadata=OPTIONAL)
    # In a run among several planets, each other planet's super-sizing over its own passages,
    # by planet number (the planet's own is `supersizing`).
    others: Optional[Dict[int, est.Supersizing]] = private_field(None)


@dataclass(kw_only=True)
class RunReport(Serial):
    """Everything one folder gives: each run of its register, and the estimates of its last run."""
    folder: str
    # The catalogued object's designation (designation.txt); absent from the document for a
    # folder without that file (a typed study's clone).
    designation: Optional[str] = field(default=None, metadata=OPTIONAL)
    runs: List[RegisterRun]
    notes: List[str]
    problems: List[str]
    this_run: Optional[ThisRun]
    path: Optional[PathLike] = private_field(None)               # the folder as given (str or bytes)
    register_run: Optional[reader.Run] = private_field(None)     # the register's last run
    evolution: Optional[reader.Evolution] = private_field(None)
    ovalis: Optional[reader.Ovalis] = private_field(None)
    lines_left_out: int = private_field(0)        # problems counts them up to MAX_LISTED per file


def passage_ratio(observed: Optional[float], predicted: Optional[float]) -> Optional[Ratio]:
    if observed is None or predicted is None or not math.isfinite(predicted):
        return None
    return Ratio(observed, predicted, observed / predicted if predicted > 0 else None)


def read_file(read: Callable[[str], _T], path: PathLike) -> _T:
    """One of the report's files through its reader (reader.read_register, read_evolution or
    read_ovalis); ReportError naming the file when it cannot be read."""
    try:
        return read(os.fsdecode(path))
    except reader.InputRefused as err:
        raise ReportError(str(err)) from None
    except IsADirectoryError:
        raise ReportError(f"{shown_path(path)} is a folder, not a file") from None
    except OSError as err:
        raise ReportError(f"cannot read {shown_path(path)}: {err.strerror or err}") from None


def read_designation(folder: PathLike) -> Optional[str]:
    """The object's designation from the folder's designation.txt (one line, then a line end,
    LF or CR LF; spaces around it dropped), or None when the folder has no such file. Anything
    else (an empty or blank file, a second line, text that is not UTF-8, a control character,
    more than DESIGNATION_MOST characters, a folder or a pipe in its place) raises ReportError
    naming the file and the line."""
    path = os.path.join(os.fsdecode(folder), DESIGNATION_FILE)
    if not os.path.lexists(path):
        return None
    name = shown_path(path)
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
    except OSError as err:
        raise ReportError(f"cannot read {name}: {err.strerror}") from None
    try:
        mode = os.fstat(fd).st_mode
        if stat.S_ISDIR(mode):
            raise ReportError(f"{name} is a folder, not a file")
        if not stat.S_ISREG(mode):
            raise ReportError(f"{name} is not a file")
        # Four bytes a character at most in UTF-8, a line end, and one byte to see the excess.
        data = os.read(fd, 4 * DESIGNATION_MOST + 3)
    except OSError as err:
        raise ReportError(f"cannot read {name}: {err.strerror}") from None
    finally:
        os.close(fd)
    if not data:
        raise ReportError(f"{name} is empty: it holds the object's designation, one line")
    if len(data) > 4 * DESIGNATION_MOST + 2:
        raise ReportError(f"{name}:1: longer than {DESIGNATION_MOST} characters: not a designation")
    lines = data.split(b"\n")
    if lines[-1] == b"":
        lines.pop()
    if len(lines) > 1:
        raise ReportError(f"{name}:2: a second line: the file holds one designation, one line")
    raw = lines[0][:-1] if lines[0].endswith(b"\r") else lines[0]
    try:
        text = raw.decode("utf-8")
    except UnicodeDecodeError:
        shown = reader.shown(raw.decode("utf-8", "backslashreplace"))[:100]
        raise ReportError(f"{name}:1: not UTF-8 text: '{shown}'") from None
    if reader.shown(text) != text:
        raise ReportError(f"{name}:1: a control character in the designation: '{reader.shown(text)[:100]}'")
    text = text.strip(" ")
    if not text:
        raise ReportError(f"{name}:1: blank: no designation")
    if len(text) > DESIGNATION_MOST:
        raise ReportError(f"{name}:1: longer than {DESIGNATION_MOST} characters: not a designation")
    return text


def _no_register(folder: str) -> str:
    """Why a folder without encuentros.txt cannot be read: a study folder (it holds the study's
    record) whose clones have not run yet is told apart from a folder that is no run's."""
    if not os.path.lexists(os.path.join(folder, STUDY_RECORD)):
        return f"no encuentros.txt in {shown_path(folder)}"
    count, _ = recorded_clones(os.path.join(folder, STUDY_RECORD))
    last = f"clone-{count:05d}" if count is not None else "clone-N"
    return (f"{shown_path(folder)} holds none of its clone folders: a study folder of kalventro-ensemble holds, "
            f"beside its {STUDY_RECORD}, a folder for each clone, clone-00001 to {last}, with the encuentros.txt "
            "of the clone's run (kalventro-ensemble makes them as the clones run)")


# Starting orbits' Opik-Wetherill already worked out, by (planet, a, e, i, node): a study's
# clones usually share one starting orbit.
StartCache = Dict[Tuple[int, float, float, float, float], est.Opik]


def own_passages(passages: reader.Passages, planet: int, ovalis: Optional[reader.Ovalis]
                  ) -> Tuple[reader.Passages, Optional[reader.Ovalis],
                             Dict[int, Tuple[reader.Passages, Optional[reader.Ovalis]]]]:
    """The run's planet's passages (and their ovalis.in lines, which follow the register's one
    for one), and each other planet's, in a run among several planets. A run of one planet has
    only its own: they are returned as they are."""
    numbers = np.unique(passages.planet) if len(passages) else np.array([], dtype="int64")
    if all(int(n) == planet for n in numbers):
        return passages, ovalis, {}
    paired = ovalis is not None and len(ovalis.q_r) == len(passages)

    def of(n: int) -> Tuple[reader.Passages, Optional[reader.Ovalis]]:
        keep = passages.planet == n
        part = None
        if paired and ovalis is not None:
            part = reader.Ovalis(ovalis.q_r[keep], ovalis.angle[keep], [])
        return passages[keep], part

    own = of(planet)
    return own[0], own[1], {int(n): of(int(n)) for n in numbers if int(n) != planet}


def load_run(folder: PathLike, total_time: Optional[float] = None, starts: Optional[StartCache] = None) -> RunReport:
    """Reads one folder where kalventro ran (encuentros.txt required; evolorb.txt and ovalis.in
    when present) and works out its estimates; `total_time` (yr) when the run was meant to stop
    before the planet's own total time (a study's total_time). `starts`, when given, holds
    starting orbits already worked out and gains this one. Raises ReportError naming the file it
    cannot read."""
    folder_s = os.fsdecode(folder)
    reg_path = os.path.join(folder_s, "encuentros.txt")
    if not os.path.lexists(reg_path):
        raise ReportError(_no_register(folder_s))
    register = read_file(reader.read_register, reg_path)
    designation = read_designation(folder_s)
    problems = list(register.problems)
    notes: List[str] = []
    evolution = ovalis = None
    this = register.runs[-1] if register.runs else None
    ev_path, ov_path = os.path.join(folder_s, "evolorb.txt"), os.path.join(folder_s, "ovalis.in")
    if os.path.lexists(ev_path):
        evolution = read_file(reader.read_evolution, ev_path)
        problems += evolution.problems
        if this is not None and not est.evolution_matches(this, evolution):
            notes.append("evolorb.txt does not start with the register's last asteroid: not used")
            evolution = None
    if os.path.lexists(ov_path):
        ovalis = read_file(reader.read_ovalis, ov_path)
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
            closest = Closest(t=c.t, q_over_R=c.q_r, v_kms=c.v, line=c.line)
        hit = (PLANETS[out.planet_hit].name if out.kind == "collided_other" and out.planet_hit in PLANETS
               else None)
        runs.append(RegisterRun(run=k + 1, line=run.line, planet=run.planet_name, header=run.header,
                                passages=len(run.passages), closest=closest, outcome=out.kind, end=out.end,
                                end_bracket=out.bracket, censored=out.censored, notes=out.notes,
                                collided_with=hit))
    report = RunReport(folder=display_path(folder), designation=designation, runs=runs, notes=notes, problems=[str(p) for p in problems],
                       this_run=None, path=folder, register_run=this, evolution=evolution, ovalis=ovalis,
                       lines_left_out=sum(p.more or 1 for p in problems))
    if this is None:
        notes.append("the register holds no run")
        return report
    last_run = runs[-1]
    tr = ThisRun(run=len(runs), outcome=last_run.outcome, end=last_run.end, end_bracket=last_run.end_bracket,
                 censored=last_run.censored, passages=len(this.passages), collided_with=last_run.collided_with)
    report.this_run = tr
    planet = this.planet
    if planet is None:
        notes.append("planet unknown (header line malformed): no physical estimates")
        return report
    tr.planet = PlanetInfo(number=planet.number, name=planet.name, hill_AU=planet.hill, radius_AU=planet.radius,
                           radius_km=planet.radius_km)
    passages, own_ovalis, others = own_passages(this.passages, planet.number, ovalis)
    ps = est.passage_set(passages, planet, own_ovalis)
    tr.passage_set = ps
    if others:
        # Among several planets each planet's passages give its own collision estimate, in its
        # own radii and Hill radius.
        tr.others = {n: est.supersizing(est.passage_set(p, PLANETS[n], o), PLANETS[n], tr.end)
                     for n, (p, o) in others.items() if n in PLANETS}
    tr.supersizing = est.supersizing(ps, planet, tr.end)
    if tr.end:
        tr.passage_rate = len(ps.shares) / tr.end
    if all(k in this.header for k in ("a", "e", "i", "node")):
        key = (planet.number, this.header["a"], this.header["e"], this.header["i"], this.header["node"])
        try:
            tr.opik = starts[key] if starts is not None and key in starts else est.opik(this.header, planet)
            if starts is not None:
                starts[key] = tr.opik
        except ValueError as err:
            tr.opik_problem = f"no Opik-Wetherill estimate: {err}"
    else:
        tr.opik_problem = "no Opik-Wetherill estimate: the header lacks the starting elements"
    if evolution is not None:
        tr.path_opik = est.path_opik(evolution, planet, tr.end)
    tr.passages_start = passage_ratio(tr.passage_rate, tr.opik.hill_rate if tr.opik else None)
    tr.passages_path = passage_ratio(tr.passage_rate, tr.path_opik.hill_rate if tr.path_opik else None)
    sc = est.self_check(ps, planet)
    tr.self_check = SelfCheckResult(sc.n, sc.statistic, sc.pvalue)
    tr.fractions = sc.fractions
    return report
