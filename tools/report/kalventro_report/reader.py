"""Readers of the three files a kalventro run leaves in its folder.

encuentros.txt  the register, appended to by every run: per run a 12-line header block, then one
                fixed-field line per passage inside the Hill radius and one line per ejection or
                fall into the Sun. Read as latin-1: the column heading holds the byte 0xA4.
evolorb.txt     the last run's osculating elements and MOID at every output interval.
ovalis.in       the last run's passages: q / R and the signed angle (rad), one line each.

Every file is read line by line, and the values go into columns of floats (eight bytes a
value), so that a register of a hundred megabytes takes about its own size in memory. No line of
these files is longer than a hundred characters: a line past LINE_LIMIT bytes is refused
(InputRefused, naming the file and line) before more of it is held, and so is anything past
STREAM_LIMIT bytes from a pipe or a device, which may never end (/dev/zero, /dev/urandom).

A line that does not have its expected layout (truncated, asterisks in a field that overflowed,
anything else) is reported as a Problem with its line number and left out; nothing is guessed.
"""
from __future__ import annotations

import os
import re
import stat
from array import array
from dataclasses import dataclass, field
from typing import IO, Dict, Iterable, Iterator, List, Optional, Tuple, Union, overload

import numpy as np

from .planets import BY_NAME, Planet

DASHES = " " + "-" * 53
EJECTED = " EYECTADO DEL SISTEMA SOLAR"
SUN = " COLISION CON EL SOL"

# Lines 2 to 12 of the header block: (key, label) for lines with a value, the text for the others.
HEADER_VALUES = [
    ("a", " a (ua)     :"),
    ("e", " e          :"),
    ("i", " i          :"),
    ("node", " long. nodo :"),
    ("argper", " arg. peri. :"),
    ("moid", " MOID (ua)  :"),
    ("posini", " pos. inic. :"),
]
PLANET_LABEL = " REGISTRO DE ENCUENTROS CON EL PLANETA "
RADIANT_LINE = " " * 42 + "radiante"
COLUMNS_LINE = "  t(a\xa4os)    Dist/R  ang   V(Km/s)  Pla  lon.  lat.    sigma/R"
_HEADER_KEYS = ["title"] + [k for k, _ in HEADER_VALUES] + ["planet", "radiant", "columns"]
_LABELS = dict(HEADER_VALUES)

# A bad line is quoted in a message up to this many characters (a junk line may be megabytes).
SHOWN = 100

# The longest line read (bytes, without its end). The files' lines are at most about a hundred
# characters and a folder's path at most PATH_MAX (4096): anything longer is not one of them.
LINE_LIMIT = 64 * 1024
# What is read at most from an input that is not a regular file (a pipe, a device): its size is
# not known beforehand and it may never end.
STREAM_LIMIT = 256 * 1024 * 1024
# Lines left out are listed up to this many per file; the rest are counted (a file of junk or
# blank lines would otherwise hold an object per line).
MAX_LISTED = 1000

_CONTROL = re.compile(r"[\x00-\x1f\x7f-\x9f]")


def shown(text: str) -> str:
    """Text for a message on a terminal: control characters (NUL, escape, line ends, C1) as
    \\xNN escapes, so that a name or a line read from a file cannot move the cursor or cut the
    message in two."""
    return _CONTROL.sub(lambda m: f"\\x{ord(m.group()):02x}", text)


class InputRefused(ValueError):
    """An input the report does not read: a line longer than LINE_LIMIT, or more than
    STREAM_LIMIT bytes from a pipe or device. The message names the file (and the line)."""

# A free-form real: "  2.5", "  2.", "  1.5E-005", " -0.5".
_FREE_REAL = re.compile(r"-?(\d+\.\d*|\.\d+)(E[+-]\d{3,})?")

# Encounter line "(F12.2,F8.1,F7.1,F7.2,I5,2F7.1,F10.2)": in a fixed field the point sits in a fixed
# column, so one pattern checks all eight widths; an overflowed field (asterisks) never matches.
_ENCOUNTER = re.compile(
    r"[ \d-]{8}\d\.\d\d"     # time (yr)             F12.2
    r"[ \d-]{5}\d\.\d"       # q / R                 F8.1
    r"[ \d-]{4}\d\.\d"       # angle (deg)           F7.1
    r"[ \d-]{3}\d\.\d\d"     # speed at q (km/s)     F7.2
    r" *-?\d+"               # planet                I5 (width fixed by the total)
    r"[ \d-]{4}\d\.\d"       # radiant longitude     F7.1
    r"[ \d-]{4}\d\.\d"       # radiant latitude      F7.1
    r"[ \d-]{6}\d\.\d\d")    # sigma / R             F10.2
_ENCOUNTER_CUTS = (0, 12, 20, 27, 34, 39, 46, 53, 63)

# evolorb.txt line "(F12.0,F10.4,F7.4,3F6.1,F11.5,I2)", 60 columns, checked the same way.
_EVOLUTION = re.compile(
    r"[ \d-]{10}\d\."        # time (yr)             F12.0
    r"[ \d-]{4}\d\.\d{4}"    # a (AU)                F10.4
    r"[ \d-]\d\.\d{4}"        # e                     F7.4
    r"[ \d-]{3}\d\.\d"       # i (deg)               F6.1
    r"[ \d-]{3}\d\.\d"       # node (deg)            F6.1
    r"[ \d-]{3}\d\.\d"       # argper (deg)          F6.1
    r"[ \d-]{4}\d\.\d{5}"    # MOID (AU)             F11.5
    r"[ \d-]\d")             # planet                I2
_EVOLUTION_CUTS = (0, 12, 22, 29, 35, 41, 47, 58, 60)


@dataclass
class Problem:
    """A line left out: which file, which line (1-based), why, and the line itself (its first
    SHOWN characters; `length` is the whole line's)."""
    file: str
    line: int
    reason: str
    text: str
    length: int = -1
    more: int = 0        # > 0: not a line but the count of lines left out past MAX_LISTED

    def __post_init__(self) -> None:
        if self.length < 0:
            self.length = len(self.text)
        self.text = self.text[:SHOWN]

    def __str__(self) -> str:
        if self.more:
            return (f"{shown(self.file)}: {self.more} more lines left out, not listed "
                    f"(the first {MAX_LISTED} are; the last at line {self.line})")
        more = f" ... ({self.length} characters)" if self.length > len(self.text) else ""
        return f"{shown(self.file)}:{self.line}: {self.reason}: {self.text!r}{more}"


class _Problems:
    """The lines left out of one file: the first MAX_LISTED kept, the rest counted."""

    def __init__(self, name: str) -> None:
        self.name = name
        self.items: List[Problem] = []
        self.more = 0
        self.last = 0

    def append(self, p: Problem) -> None:
        if len(self.items) < MAX_LISTED:
            self.items.append(p)
        else:
            self.more += 1
            self.last = p.line

    def listed(self) -> List[Problem]:
        if not self.more:
            return self.items
        return self.items + [Problem(self.name, self.last, "more lines left out", "", more=self.more)]


@dataclass
class Passage:
    """One encounter line: a passage inside the planet's Hill radius."""
    line: int          # line number in the register
    t: float           # time of the passage (yr from the start of the run)
    q_r: float         # minimum distance in planet radii
    angle: float       # angle of the minimum-distance point around the planet (deg)
    v: float           # speed at minimum distance (km/s); 99.99 means "at least"
    planet: int        # planet number
    lon: float         # radiant longitude (deg)
    lat: float         # radiant latitude (deg)
    sigma: float       # focusing ratio sigma / R as the simulator writes it


_FLOAT_COLUMNS = ("t", "q_r", "angle", "v", "lon", "lat", "sigma")


class Passages:
    """A run's encounter lines as columns (numpy arrays), in the register's order. `p[k]` is one
    Passage, `p[a:b]` or `p[mask]` a Passages of the lines chosen."""

    def __init__(self, line: Optional[np.ndarray] = None, t: Optional[np.ndarray] = None,
                 q_r: Optional[np.ndarray] = None, angle: Optional[np.ndarray] = None,
                 v: Optional[np.ndarray] = None, planet: Optional[np.ndarray] = None,
                 lon: Optional[np.ndarray] = None, lat: Optional[np.ndarray] = None,
                 sigma: Optional[np.ndarray] = None) -> None:
        def col(x: Optional[np.ndarray], kind: str) -> np.ndarray:
            return np.zeros(0, kind) if x is None else np.asarray(x, dtype=kind)
        self.line = col(line, "int64")
        self.planet = col(planet, "int64")
        self.t = col(t, "float64")
        self.q_r = col(q_r, "float64")
        self.angle = col(angle, "float64")
        self.v = col(v, "float64")
        self.lon = col(lon, "float64")
        self.lat = col(lat, "float64")
        self.sigma = col(sigma, "float64")

    def __len__(self) -> int:
        return len(self.t)

    @overload
    def __getitem__(self, k: int) -> Passage: ...

    @overload
    def __getitem__(self, k: Union[slice, np.ndarray, List[int]]) -> "Passages": ...

    def __getitem__(self, k: Union[int, slice, np.ndarray, List[int]]) -> Union[Passage, "Passages"]:
        if isinstance(k, (int, np.integer)):
            return Passage(int(self.line[k]), float(self.t[k]), float(self.q_r[k]), float(self.angle[k]),
                           float(self.v[k]), int(self.planet[k]), float(self.lon[k]), float(self.lat[k]),
                           float(self.sigma[k]))
        return Passages(**{name: getattr(self, name)[k] for name in ("line", "planet") + _FLOAT_COLUMNS})

    def __iter__(self) -> Iterator[Passage]:
        return (self[k] for k in range(len(self)))

    @staticmethod
    def concat(parts: Iterable["Passages"]) -> "Passages":
        parts = list(parts)
        if not parts:
            return Passages()
        return Passages(**{name: np.concatenate([getattr(p, name) for p in parts])
                           for name in ("line", "planet") + _FLOAT_COLUMNS})


class _PassageColumns:
    """Growing columns of one run's passages while the register is read."""

    def __init__(self) -> None:
        self.cols = {name: array("d") for name in _FLOAT_COLUMNS}
        self.line = array("q")
        self.planet = array("q")

    def add(self, lineno: int, v: List[float], planet: int) -> None:
        self.line.append(lineno)
        self.planet.append(planet)
        c = self.cols
        c["t"].append(v[0])
        c["q_r"].append(v[1])
        c["angle"].append(v[2])
        c["v"].append(v[3])
        c["lon"].append(v[5])
        c["lat"].append(v[6])
        c["sigma"].append(v[7])

    def freeze(self) -> Passages:
        # numpy views of the columns, not copies: a copy would hold every column twice at the
        # end of the read (a 100 MB register's 1.5 million passages: 110 MB more at the peak).
        # The columns grow no more: each run starts its own.
        return Passages(line=np.frombuffer(self.line, dtype="int64") if self.line else None,
                        planet=np.frombuffer(self.planet, dtype="int64") if self.planet else None,
                        **{k: np.frombuffer(a, dtype="float64") if a else None
                           for k, a in self.cols.items()})


@dataclass
class Run:
    """One run of the register: its header values and its lines in order."""
    line: int                                   # line number of the header's dash line
    header: Dict[str, float] = field(default_factory=dict)  # a, e, i, node, argper (deg), moid (AU), posini (deg)
    planet_name: Optional[str] = None
    passages: Passages = field(default_factory=Passages)
    events: List[str] = field(default_factory=list)   # "ejected" / "sun", in order

    @property
    def planet(self) -> Optional[Planet]:
        return BY_NAME.get(self.planet_name) if self.planet_name else None


@dataclass
class Register:
    runs: List[Run]
    problems: List[Problem]


def _free_real(text: str) -> float:
    text = text.strip()
    if not _FREE_REAL.fullmatch(text):
        raise ValueError(text[:SHOWN])
    return float(text)


def _split_lines(data: str) -> List[str]:
    """Lines of a text file without their line ends (LF or CR LF)."""
    lines = data.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    return [s[:-1] if s.endswith("\r") else s for s in lines]


def _is_regular(f: IO[bytes]) -> bool:
    try:
        return stat.S_ISREG(os.fstat(f.fileno()).st_mode)
    except (OSError, ValueError, AttributeError):
        return True     # an in-memory file (no descriptor): its size is already held


def raw_lines(f: IO[bytes], name: str = "", stream_limit: Optional[int] = None) -> Iterator[bytes]:
    """Lines of an open file as bytes, one at a time, without their line ends (LF or CR LF).
    Never more than LINE_LIMIT + 2 bytes are taken for a line: a longer one raises InputRefused
    naming the file and the line, and so does reading past `stream_limit` bytes (STREAM_LIMIT
    by default) from a file that is not a regular one (a pipe or a device, whose end is not
    known)."""
    limit = None if _is_regular(f) else (STREAM_LIMIT if stream_limit is None else stream_limit)
    readline = f.readline
    total = 0
    lineno = 0
    while True:
        raw = readline(LINE_LIMIT + 2)
        if not raw:
            return
        lineno += 1
        if raw.endswith(b"\n"):
            raw = raw[:-1]
        if raw.endswith(b"\r"):
            raw = raw[:-1]
        if len(raw) > LINE_LIMIT:
            raise InputRefused(f"{shown(name)}:{lineno}: a line longer than {LINE_LIMIT // 1024} KiB: "
                               "not a file the report reads")
        if limit is not None:
            total += len(raw) + 1
            if total > limit:
                raise InputRefused(f"{shown(name)}:{lineno}: more than {limit // 2**20} MiB from a pipe or "
                                   "device: the report reads no more of it (write it to a file first)")
        yield raw


def _file_lines(f: IO[bytes], name: str = "") -> Iterator[str]:
    """Lines of an open file decoded as latin-1, one at a time, without their line ends (see
    raw_lines for the bounds)."""
    for raw in raw_lines(f, name):
        yield raw.decode("latin-1")


def _parse_encounter(text: str) -> Optional[Tuple[List[float], int]]:
    """The eight values of an encounter line, or None when its layout is not the expected one."""
    if len(text) != 63 or not _ENCOUNTER.fullmatch(text):
        return None
    c = _ENCOUNTER_CUTS
    try:
        v = [float(text[c[k]:c[k + 1]]) for k in range(8)]
        planet = int(text[34:39])
    except ValueError:
        return None
    return v, planet


def _header_line_ok(key: str, text: str, run: Run) -> bool:
    if key == "title":
        return text.rstrip() == " DATOS DEL ASTEROIDE:"
    if key in _LABELS:
        if not text.startswith(_LABELS[key]):
            return False
        try:
            run.header[key] = _free_real(text[len(_LABELS[key]):])
        except ValueError:
            return False
        return True
    if key == "planet":
        ok = text.startswith(PLANET_LABEL) and text[len(PLANET_LABEL):].strip() in BY_NAME
        if ok:
            run.planet_name = text[len(PLANET_LABEL):].strip()
        return ok
    if key == "radiant":
        return text.rstrip() == RADIANT_LINE
    return text.rstrip() == COLUMNS_LINE


def parse_register_lines(lines: Iterable[str], name: str = "encuentros.txt") -> Register:
    """Splits the register's lines into runs, one line at a time.

    After a header's dash line the next eleven lines are its header lines; a line that is not
    the expected one is reported. When it is the start of the run's body (an encounter or event
    line) or another header, the block is reported as incomplete and the line is read as what it
    is."""
    runs: List[Run] = []
    problems = _Problems(name)
    run: Optional[Run] = None
    columns = _PassageColumns()
    expect: Optional[int] = None     # index into _HEADER_KEYS of the header line expected next
    lineno = 0
    last_text = ""

    def close() -> None:
        if run is not None:
            run.passages = columns.freeze()

    for text in lines:
        lineno += 1
        last_text = text
        stripped = text.rstrip()
        if expect is not None:
            key = _HEADER_KEYS[expect]
            if stripped in (DASHES.rstrip(), EJECTED, SUN) or _parse_encounter(text) is not None:
                problems.append(Problem(name, lineno, f"header block incomplete (no '{key}' line)", text))
                expect = None
            else:
                assert run is not None
                if not _header_line_ok(key, text, run):
                    problems.append(Problem(name, lineno, f"malformed header line ('{key}')", text))
                expect = expect + 1 if expect + 1 < len(_HEADER_KEYS) else None
                continue
        if stripped == DASHES.rstrip():
            close()
            run = Run(line=lineno)
            columns = _PassageColumns()
            runs.append(run)
            expect = 0
            continue
        if run is None:
            problems.append(Problem(name, lineno, "line before the first header block", text))
            continue
        parsed = _parse_encounter(text)
        if parsed is not None:
            columns.add(lineno, parsed[0], parsed[1])
        elif stripped == EJECTED:
            run.events.append("ejected")
        elif stripped == SUN:
            run.events.append("sun")
        else:
            reason = "truncated line" if len(text) < 63 and text.strip() else "malformed line"
            problems.append(Problem(name, lineno, reason, text))
    if expect is not None:
        problems.append(Problem(name, lineno, "header block cut short at the end of the file", last_text))
    close()
    return Register(runs, problems.listed())


def parse_register(data: str, name: str = "encuentros.txt") -> Register:
    """Splits register text into runs. `data` is text decoded as latin-1."""
    return parse_register_lines(_split_lines(data), name)


def read_register(path: Union[str, "os.PathLike[str]"]) -> Register:
    with open(path, "rb") as f:
        return parse_register_lines(_file_lines(f, str(path)), str(path))


@dataclass
class Evolution:
    """evolorb.txt: columns t (yr), a (AU), e, i, node, argper (deg), MOID (AU), planet."""
    t: np.ndarray
    a: np.ndarray
    e: np.ndarray
    i: np.ndarray
    node: np.ndarray
    argper: np.ndarray
    moid: np.ndarray
    planet: np.ndarray
    problems: List[Problem]


def parse_evolution_lines(lines: Iterable[str], name: str = "evolorb.txt") -> Evolution:
    cols = [array("d") for _ in range(8)]
    problems = _Problems(name)
    for n, text in enumerate(lines):
        if n == 0:
            if not text.lstrip().startswith("t "):
                problems.append(Problem(name, 1, "missing heading line", text))
            else:
                continue
        ok = len(text) == 60 and bool(_EVOLUTION.fullmatch(text))
        vals: List[float] = []
        if ok:
            c = _EVOLUTION_CUTS
            try:
                vals = [float(text[c[k]:c[k + 1]]) for k in range(7)] + [float(int(text[58:60]))]
            except ValueError:
                ok = False
        if not ok:
            reason = "truncated line" if len(text) < 60 and text.strip() else "malformed line"
            problems.append(Problem(name, n + 1, reason, text))
            continue
        for col, v in zip(cols, vals):
            col.append(v)
    t, a, e, i, node, argper, moid, planet = (np.array(c, dtype=float) for c in cols)
    return Evolution(t, a, e, i, node, argper, moid, planet.astype(int), problems.listed())


def parse_evolution(data: str, name: str = "evolorb.txt") -> Evolution:
    return parse_evolution_lines(_split_lines(data), name)


def read_evolution(path: Union[str, "os.PathLike[str]"]) -> Evolution:
    with open(path, "rb") as f:
        return parse_evolution_lines(_file_lines(f, str(path)), str(path))


@dataclass
class Ovalis:
    q_r: np.ndarray      # minimum distance in planet radii, as computed (more digits than the register)
    angle: np.ndarray    # signed angle of the minimum-distance point (rad), in [-pi, pi]
    problems: List[Problem]


def parse_ovalis_lines(lines: Iterable[str], name: str = "ovalis.in") -> Ovalis:
    q_r, angle = array("d"), array("d")
    problems = _Problems(name)
    for n, text in enumerate(lines):
        parts = text.split()
        try:
            if len(parts) != 2:
                raise ValueError
            q, a = _free_real(parts[0]), _free_real(parts[1])
        except ValueError:
            problems.append(Problem(name, n + 1, "malformed line (two reals expected)", text))
            continue
        q_r.append(q)
        angle.append(a)
    return Ovalis(np.array(q_r, dtype=float), np.array(angle, dtype=float), problems.listed())


def parse_ovalis(data: str, name: str = "ovalis.in") -> Ovalis:
    return parse_ovalis_lines(_split_lines(data), name)


def read_ovalis(path: Union[str, "os.PathLike[str]"]) -> Ovalis:
    with open(path, "rb") as f:
        return parse_ovalis_lines(_file_lines(f, str(path)), str(path))

