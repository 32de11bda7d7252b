"""Readers of the three files a kalventro run leaves in its folder.

encuentros.txt  the register, appended to by every run: per run a 12-line header block, then one
                fixed-field line per passage inside the Hill radius and one line per ejection or
                fall into the Sun. Read as latin-1: the column heading holds the byte 0xA4.
evolorb.txt     the last run's osculating elements and MOID at every output interval.
ovalis.in       the last run's passages: q / R and the signed angle (rad), one line each.

A line that does not have its expected layout (truncated, asterisks in a field that overflowed,
anything else) is reported as a Problem with its line number and left out; nothing is guessed.
"""
import re
from dataclasses import dataclass, field
from typing import List, Optional

from .planets import BY_NAME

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
    """A line left out: which file, which line (1-based), why, and the line itself."""
    file: str
    line: int
    reason: str
    text: str

    def __str__(self):
        return f"{self.file}:{self.line}: {self.reason}: {self.text!r}"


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


@dataclass
class Run:
    """One run of the register: its header values and its lines in order."""
    line: int                                   # line number of the header's dash line
    header: dict = field(default_factory=dict)  # a, e, i, node, argper (deg), moid (AU), posini (deg)
    planet_name: Optional[str] = None
    passages: List[Passage] = field(default_factory=list)
    events: List[str] = field(default_factory=list)   # "ejected" / "sun", in order

    @property
    def planet(self):
        return BY_NAME.get(self.planet_name) if self.planet_name else None


@dataclass
class Register:
    runs: List[Run]
    problems: List[Problem]


def _free_real(text):
    text = text.strip()
    if not _FREE_REAL.fullmatch(text):
        raise ValueError(text)
    return float(text)


def _split_lines(data):
    """Lines of a text file without their line ends (LF or CR LF)."""
    lines = data.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    return [s[:-1] if s.endswith("\r") else s for s in lines]


def _parse_encounter(text):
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


def parse_register(data, name="encuentros.txt"):
    """Splits register text into runs. `data` is text decoded as latin-1."""
    runs, problems = [], []
    lines = _split_lines(data)
    run = None
    n = 0
    while n < len(lines):
        text = lines[n]
        lineno = n + 1
        n += 1
        if text.rstrip() == DASHES.rstrip():
            run = Run(line=lineno)
            runs.append(run)
            n = _parse_header(lines, n, run, problems, name)
            continue
        if run is None:
            problems.append(Problem(name, lineno, "line before the first header block", text))
            continue
        parsed = _parse_encounter(text)
        if parsed is not None:
            v, planet = parsed
            run.passages.append(Passage(lineno, v[0], v[1], v[2], v[3], planet, v[5], v[6], v[7]))
        elif text.rstrip() == EJECTED:
            run.events.append("ejected")
        elif text.rstrip() == SUN:
            run.events.append("sun")
        else:
            reason = "truncated line" if len(text) < 63 and text.strip() else "malformed line"
            problems.append(Problem(name, lineno, reason, text))
    return Register(runs, problems)


def _parse_header(lines, n, run, problems, name):
    """Reads lines 2..12 of a header block starting at index n; returns the index after it.

    A line that is not the expected header line is reported; when it is the start of the run's
    body (an encounter or event line) or another header, the block is reported as incomplete and
    the line is left for the caller."""
    expected = ["title"] + [k for k, _ in HEADER_VALUES] + ["planet", "radiant", "columns"]
    labels = dict(HEADER_VALUES)
    for key in expected:
        if n >= len(lines):
            problems.append(Problem(name, n, "header block cut short at the end of the file", lines[n - 1]))
            return n
        text = lines[n]
        lineno = n + 1
        if (text.rstrip() == DASHES.rstrip() or _parse_encounter(text) is not None
                or text.rstrip() in (EJECTED, SUN)):
            problems.append(Problem(name, lineno, f"header block incomplete (no '{key}' line)", text))
            return n
        n += 1
        if key == "title":
            ok = text.rstrip() == " DATOS DEL ASTEROIDE:"
        elif key in labels:
            ok = text.startswith(labels[key])
            if ok:
                try:
                    run.header[key] = _free_real(text[len(labels[key]):])
                except ValueError:
                    ok = False
        elif key == "planet":
            ok = text.startswith(PLANET_LABEL) and text[len(PLANET_LABEL):].strip() in BY_NAME
            if ok:
                run.planet_name = text[len(PLANET_LABEL):].strip()
        elif key == "radiant":
            ok = text.rstrip() == RADIANT_LINE
        else:
            ok = text.rstrip() == COLUMNS_LINE
        if not ok:
            problems.append(Problem(name, lineno, f"malformed header line ('{key}')", text))
    return n


def read_register(path):
    with open(path, "rb") as f:
        return parse_register(f.read().decode("latin-1"), str(path))


@dataclass
class Evolution:
    """evolorb.txt: columns t (yr), a (AU), e, i, node, argper (deg), MOID (AU), planet."""
    t: list
    a: list
    e: list
    i: list
    node: list
    argper: list
    moid: list
    planet: list
    problems: List[Problem]


def parse_evolution(data, name="evolorb.txt"):
    cols = [[] for _ in range(8)]
    problems = []
    lines = _split_lines(data)
    for n, text in enumerate(lines):
        if n == 0:
            if not text.lstrip().startswith("t "):
                problems.append(Problem(name, 1, "missing heading line", text))
            else:
                continue
        ok = len(text) == 60 and _EVOLUTION.fullmatch(text)
        if ok:
            c = _EVOLUTION_CUTS
            try:
                vals = [float(text[c[k]:c[k + 1]]) for k in range(7)] + [int(text[58:60])]
            except ValueError:
                ok = False
        if not ok:
            reason = "truncated line" if len(text) < 60 and text.strip() else "malformed line"
            problems.append(Problem(name, n + 1, reason, text))
            continue
        for col, v in zip(cols, vals):
            col.append(v)
    return Evolution(*cols, problems)


def read_evolution(path):
    with open(path, "rb") as f:
        return parse_evolution(f.read().decode("latin-1"), str(path))


@dataclass
class Ovalis:
    q_r: list      # minimum distance in planet radii, as computed (more digits than the register)
    angle: list    # signed angle of the minimum-distance point (rad), in [-pi, pi]
    problems: List[Problem]


def parse_ovalis(data, name="ovalis.in"):
    q_r, angle, problems = [], [], []
    for n, text in enumerate(_split_lines(data)):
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
    return Ovalis(q_r, angle, problems)


def read_ovalis(path):
    with open(path, "rb") as f:
        return parse_ovalis(f.read().decode("latin-1"), str(path))
