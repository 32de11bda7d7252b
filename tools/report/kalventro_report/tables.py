"""Tables for analysis: UTF-8 CSV files, one header row with each column's unit in its name
(`a_AU`, `end_yr`, `rate_supersizing_per_yr`), numbers in their shortest exact form (repr), an
empty field where there is no value. Each loads in one line: pandas.read_csv("clones.csv"), or
numpy.genfromtxt(..., delimiter=",", names=True, dtype=None, encoding="utf-8").

- clones.csv: one row per folder read (a study's clones): the starting orbit as the register's
  header gives it (a, e, i, q, node, argument of perihelion, MOID, starting position), the
  designation where there is one, the outcome, the end, the passages inside R_H and the
  estimates (super-sizing, Opik-Wetherill for the starting orbit and along the path, the
  expected collisions and the Poisson p-values of the direct ones);
- objects.csv, for a population study: one row per object, its outcome, end and the two
  per-object collision rates the population's spread is made of;
- passages.csv: every passage of every run of every folder's register, as the register writes
  it, with q / R_H (the planet's Hill radius at the passage's time) beside q / R, and the
  passage's target plane (U, Opik's theta and phi, b, xi, zeta and the capture radius b_c, in
  planet radii) from the folder's own passages.csv, whose rows are the last run's lines in order
  (empty for the earlier runs, a folder without that file, or a passage without an asymptote)."""
from __future__ import annotations

import csv
import math
import os
from typing import IO, Callable, Iterable, List, Optional, Sequence, Tuple

import numpy as np

from . import api, reader
from . import target_plane as tp
from .api import ReportError, RunReport, StudyReport
from .output import write_whole
from .planets import BY_NAME, PLANETS

Value = object
Row = Sequence[Value]

CLONE_COLUMNS = ["folder", "designation", "planet", "a_AU", "e", "i_deg", "q_AU", "node_deg", "argper_deg",
                 "posini_deg", "moid_AU", "outcome", "end_yr", "passages", "rate_supersizing_per_yr",
                 "rate_supersizing_low_per_yr", "rate_supersizing_high_per_yr", "rate_opik_start_per_yr",
                 "rate_opik_path_per_yr", "expected_supersizing", "expected_opik_path", "collisions",
                 "p_supersizing", "p_opik_path"]
OBJECT_COLUMNS = ["folder", "designation", "outcome", "end_yr", "rate_supersizing_per_yr",
                  "rate_opik_start_per_yr"]
PASSAGE_COLUMNS = ["folder", "designation", "run", "line", "planet", "t_yr", "q_over_R", "q_over_RH", "v_kms",
                   "angle_deg", "radiant_lon_deg", "radiant_lat_deg", "sigma_over_R", "U_kms", "theta_deg", "phi_deg",
                   "b_over_R", "xi_over_R", "zeta_over_R", "b_c_over_R"]
NO_PLANE: List[Optional[float]] = [None] * len(tp.PLANE)


def _field(x: Value) -> Value:
    """A value as the CSV writer takes it: floats in their shortest exact form, None empty."""
    if x is None:
        return ""
    if isinstance(x, float):
        return repr(x)
    return x


def write_csv(path: str, columns: Sequence[str], rows: Iterable[Row]) -> None:
    """Writes the table whole or not at all (output.write_whole: a full disk leaves the old file
    or none, a link in its place is refused). ReportError naming the file otherwise."""
    def write(f: IO[str]) -> None:
        out = csv.writer(f, lineterminator="\n")
        out.writerow(columns)
        for row in rows:
            out.writerow([_field(x) for x in row])

    try:
        write_whole(path, write, newline="")
    except OSError as err:
        raise ReportError(f"cannot write {api.shown_path(path)}: {err.strerror or err}") from None


def clone_rows(report: StudyReport) -> Iterable[Row]:
    """clones.csv's rows, in the folders' order."""
    by_folder = {c.folder: c for c in report.study.clones} if report.study is not None else {}
    for r in report.folders:
        run = r.runs[-1] if r.runs else None
        h = run.header if run is not None else {}
        a, e = h.get("a"), h.get("e")
        q = a * (1.0 - e) if a is not None and e is not None else None
        tr = r.this_run
        ss = tr.supersizing if tr is not None else None
        c = by_folder.get(r.folder)
        yield [r.folder, r.designation, run.planet if run is not None else None, a, e, h.get("i"), q, h.get("node"),
               h.get("argper"), h.get("posini"), h.get("moid"),
               tr.outcome if tr is not None else (run.outcome if run is not None else None),
               tr.end if tr is not None else None, tr.passages if tr is not None else None,
               ss.rate if ss is not None else None,
               ss.interval.low if ss is not None and ss.interval is not None else None,
               ss.interval.high if ss is not None and ss.interval is not None else None,
               tr.opik.rate if tr is not None and tr.opik is not None else None,
               tr.path_opik.rate if tr is not None and tr.path_opik is not None else None,
               c.expected_supersizing if c is not None else None, c.expected_opik_path if c is not None else None,
               c.collisions if c is not None else None, c.p_supersizing if c is not None else None,
               c.p_opik_path if c is not None else None]


def object_rows(report: StudyReport) -> Iterable[Row]:
    pop = report.study.population if report.study is not None else None
    for o in pop.by_object if pop is not None else []:
        yield [o.folder, o.designation, o.outcome, o.end, o.supersizing, o.opik_start]


def _number(x: float) -> Optional[float]:
    """A cell of the run's passages.csv: its value, None where it was empty."""
    return float(x) if math.isfinite(x) else None


def passage_rows(folders: Sequence[RunReport]) -> Iterable[Row]:
    """Every passage of every run of each folder's register, read again folder by folder (the
    study keeps no passage of its clones)."""
    for r in folders:
        path = os.path.join(os.fsdecode(r.path if r.path is not None else r.folder), "encuentros.txt")
        register = api.read_file(reader.read_register, path)
        table = tp.folder_table(r.path if r.path is not None else r.folder)
        for k, run in enumerate(register.runs, start=1):
            ps = run.passages
            planet = BY_NAME.get(run.planet_name or "")
            rows = (tp.matched_rows(table, ps.t, ps.planet) if table is not None and k == len(register.runs)
                    else np.full(len(ps.t), -1))
            for j in range(len(ps.t)):
                plane = NO_PLANE if rows[j] < 0 else [_number(getattr(table, n)[rows[j]]) for n in tp.PLANE]
                number = int(ps.planet[j])
                p = PLANETS.get(number, planet)
                t, q_r = float(ps.t[j]), float(ps.q_r[j])
                q_rh = q_r * p.radius / p.hill_at(t) if p is not None else None
                yield [r.folder, r.designation, k, int(ps.line[j]), number, t, q_r, q_rh, float(ps.v[j]),
                       float(ps.angle[j]), float(ps.lon[j]), float(ps.lat[j]), float(ps.sigma[j]), *plane]


def write_tables(out: str, report: StudyReport) -> List[str]:
    """clones.csv, passages.csv and, for a population, objects.csv into `out` (made if missing);
    returns the names written. ReportError naming what cannot be written or read."""
    try:
        os.makedirs(out, exist_ok=True)
    except FileExistsError:
        raise ReportError(f"--tables {api.shown_path(out)} is a file, not a folder") from None
    except OSError as err:
        raise ReportError(f"cannot make the tables' folder {api.shown_path(out)}: {err.strerror}") from None
    tables: List[Tuple[str, Sequence[str], Callable[[], Iterable[Row]]]] = [
        ("clones.csv", CLONE_COLUMNS, lambda: clone_rows(report))]
    if report.study is not None and report.study.population is not None:
        tables.append(("objects.csv", OBJECT_COLUMNS, lambda: object_rows(report)))
    tables.append(("passages.csv", PASSAGE_COLUMNS, lambda: passage_rows(report.folders)))
    for name, columns, rows in tables:
        write_csv(os.path.join(out, name), columns, rows())
    return [name for name, _, _ in tables]
