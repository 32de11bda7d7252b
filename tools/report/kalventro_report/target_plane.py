"""The target plane of each passage, as the run wrote it: a clone folder's passages.csv.

The run writes one row for every line it adds to encuentros.txt, in the same order, with the
passage's planetocentric state at full precision and what follows from it in Opik's frame: the
encounter speed U, Opik's angles theta and phi, the impact parameter b and its coordinates xi
and zeta in the target plane (the plane through the planet perpendicular to the incoming
asymptote), and the capture radius b_c, all lengths in planet radii. A passage on a
planetocentric ellipse has no asymptote: its target-plane cells are empty (NaN here).

|xi| is fixed by the two orbits' geometry: to first order it is the distance between the two
orbits where they pass closest, the local MOID, and no point of the orbits comes closer than
the MOID of the osculating orbits at the passage. The evolution file
gives the MOID at its output times only, so the check takes the MOID of the line before the
passage less the change to the next line; a passage with b < b_c is one that hits."""
from __future__ import annotations

import csv
import math
import os
from dataclasses import dataclass
from typing import Iterable, List, Optional, Union

import numpy as np

from .reader import InputRefused, raw_lines, shown

FILE = "passages.csv"
HEADING = ["t (yr)", "planet", "x (AU)", "y (AU)", "z (AU)", "vx (AU/yr)", "vy (AU/yr)", "vz (AU/yr)",
           "planet vx (AU/yr)", "planet vy (AU/yr)", "planet vz (AU/yr)",
           "U (km/s)", "theta (deg)", "phi (deg)", "b (R)", "xi (R)", "zeta (R)", "b_c (R)"]
# The target-plane columns, in the file's order (and the tables').
PLANE = ("U", "theta", "phi", "b", "xi", "zeta", "b_c")
# A row's time against its register line's: the register rounds to 0.01 yr.
TIME_MATCH = 0.005 + 1e-9


@dataclass
class PassageTable:
    """passages.csv's rows: the time (yr), the planet's number and the target-plane columns (U
    km/s, theta and phi deg, b, xi, zeta and b_c in planet radii; NaN where a cell is empty)."""
    t: np.ndarray
    planet: np.ndarray
    U: np.ndarray
    theta: np.ndarray
    phi: np.ndarray
    b: np.ndarray
    xi: np.ndarray
    zeta: np.ndarray
    b_c: np.ndarray
    problems: List[str]

    def __len__(self) -> int:
        return len(self.t)


def _cell(text: str) -> float:
    return math.nan if text == "" else float(text)


def parse_passage_table(lines: List[str], name: str = FILE) -> PassageTable:
    """The rows of a passages.csv; a row that is not one of the run's (a wrong number of cells, a
    cell that is not a number) is named in `problems` and ends the reading there, since the rows
    after it no longer line up with the register's."""
    problems: List[str] = []
    cols: List[List[float]] = [[] for _ in range(2 + len(PLANE))]
    rows = csv.reader(lines)
    heading = next(rows, None)
    body: Iterable[List[str]] = rows
    if heading != HEADING:
        problems.append(f"{shown(name)}:1: not the heading of a passages table: left out")
        body = []
    for n, row in enumerate(body, start=2):
        try:
            if len(row) != len(HEADING):
                raise ValueError
            values = [float(row[0]), float(int(row[1]))] + [_cell(c) for c in row[11:]]
        except ValueError:
            problems.append(f"{shown(name)}:{n}: not a row of the run's passages: it and the rows after it left out")
            break
        for col, v in zip(cols, values):
            col.append(v)
    t, planet, u, theta, phi, b, xi, zeta, b_c = (np.array(c, dtype=float) for c in cols)
    return PassageTable(t, planet.astype(int), u, theta, phi, b, xi, zeta, b_c, problems)


def read_passage_table(path: Union[str, "os.PathLike[str]"]) -> PassageTable:
    """A folder's passages.csv (the report's bounds on lines hold: see reader.raw_lines)."""
    with open(path, "rb") as f:
        lines = [raw.decode("utf-8", "replace") for raw in raw_lines(f, os.fsdecode(path))]
    return parse_passage_table(lines, os.fsdecode(path))


def folder_table(folder: Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]) -> Optional[PassageTable]:
    """The folder's passages.csv, or None when it has none or it cannot be read (the target
    plane is then left empty; the register's estimates do not need it)."""
    path = os.path.join(os.fsdecode(folder), FILE)
    if not os.path.isfile(path):
        return None
    try:
        return read_passage_table(path)
    except (OSError, InputRefused):
        return None


def matched_rows(table: PassageTable, t: np.ndarray, planet: np.ndarray) -> np.ndarray:
    """For each of a run's register passages (times `t`, planets `planet`, in the register's
    order), the row of `table` that is the same passage, or -1: the k-th row is the k-th line,
    when its planet is the line's and its time rounds to the line's."""
    n = min(len(table), len(t))
    rows = np.full(len(t), -1, dtype=int)
    k = np.arange(n)
    same = (np.abs(table.t[:n] - np.asarray(t, dtype=float)[:n]) <= TIME_MATCH) & (table.planet[:n] == planet[:n])
    rows[:n] = np.where(same, k, -1)
    return rows


def moid_check(t: np.ndarray, xi_au: np.ndarray, ev_t: np.ndarray, ev_moid: np.ndarray) -> np.ndarray:
    """Per passage (times `t`, |xi| in AU): 1 when |xi| is at least the MOID of the evolution
    line before the passage less its change to the next line, 0 when below, -1 when it cannot be
    checked (no target plane, or no line before it)."""
    out = np.full(len(t), -1, dtype=int)
    if not len(ev_t):
        return out
    k = np.searchsorted(ev_t, t, side="right") - 1
    ok = (k >= 0) & np.isfinite(xi_au)
    kk = np.clip(k, 0, len(ev_t) - 1)
    after = np.minimum(kk + 1, len(ev_t) - 1)
    limit = ev_moid[kk] - np.abs(ev_moid[after] - ev_moid[kk])
    out[ok] = (np.abs(xi_au[ok]) >= limit[ok]).astype(int)
    return out


