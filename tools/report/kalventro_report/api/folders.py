"""The folders a report reads: a study folder stands for its clones, and a folder named twice is
read once."""
from __future__ import annotations

import os
import re
import stat
from typing import Dict, Iterable, List, Optional, Sequence, Tuple, Union

from .. import reader
from .errors import PathLike, shown_path

CLONE_FOLDER = re.compile(r"clone-\d{5}")
CLONE_LIKE = re.compile(r"clone-\d+")
# The record kalventro-ensemble keeps in a study folder: "key = value" lines, among them
# "clones = N"; its clones are clone-00001 to clone-N (five digits, N at most 99999).
STUDY_RECORD = "study-settings.txt"
MAX_CLONES = 99999
_RECORD_CLONES = re.compile(r"[0-9]{1,9}")
# The record's line of a population study: every orbit of a list, one clone each.
POPULATION_LINE = b"population = true"
POPULATION_KEY = "population"
# What tells folders apart: ("inode", device, inode), or ("path", normalised path).
FolderKey = Union[Tuple[str, int, int], Tuple[str, str]]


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


def _read_record(record: str) -> Tuple[Optional[bytes], Optional[str]]:
    """A study's record (study-settings.txt) as bytes, or None with the reason (None, None when
    there is no record). The record is a few hundred bytes: at most 64 KiB and one byte of it is
    read, and nothing that is not a regular file (a pipe in its place cannot hold it)."""
    if not os.path.lexists(record):
        return None, None
    try:
        fd = os.open(record, os.O_RDONLY | os.O_NONBLOCK)
    except OSError as err:
        return None, f"cannot read {shown_path(record)} ({err.strerror})"
    try:
        if not stat.S_ISREG(os.fstat(fd).st_mode):
            return None, f"{shown_path(record)} is not a file"
        data = os.read(fd, 64 * 1024 + 1)
    except OSError as err:
        return None, f"cannot read {shown_path(record)} ({err.strerror})"
    finally:
        os.close(fd)
    return data, None


def recorded_clones(record: str) -> Tuple[Optional[int], Optional[str]]:
    """The number of clones a study's record (study-settings.txt) gives, or None with the reason
    (None, None when there is no record)."""
    data, problem = _read_record(record)
    fall_back = "every clone-NNNNN folder counted"
    if problem is not None:
        return None, f"{problem}: {fall_back}"
    if data is None:
        return None, None
    settings = parse_record(data)[0] if len(data) <= 64 * 1024 else None
    clones = _RECORD_CLONES.fullmatch(settings.get("clones", "")) if settings is not None else None
    if clones is None or not 1 <= int(clones.group(0)) <= MAX_CLONES:
        return None, f"{shown_path(record)} gives no number of clones (a 'clones = N' line): {fall_back}"
    return int(clones.group(0)), None


def parse_record(data: bytes) -> Tuple[Optional[Dict[str, str]], Optional[str]]:
    """A study's record (study-settings.txt, as read) as key -> value: its "key = value" lines as
    kalventro-ensemble writes them (Study::canonical), one a line, blank lines passed over; or
    (None, the first line that is no such line, or that gives a key a second time). Every reader
    of the record reads it here."""
    record: Dict[str, str] = {}
    for line in data.decode("utf-8", "replace").splitlines():
        if not line:
            continue
        key, sep, value = line.partition(" = ")
        if not sep or key in record:
            return None, line
        record[key] = value
    return record, None


def recorded_settings(folder: PathLike) -> Optional[Dict[str, str]]:
    """A study folder's record (study-settings.txt) as key -> value (parse_record); None when the
    folder has none, or one that cannot be read or is not such a record (recorded_clones warns
    of a record it cannot use)."""
    data, _ = _read_record(os.path.join(os.fsdecode(folder), STUDY_RECORD))
    if data is None or len(data) > 64 * 1024:
        return None
    return parse_record(data)[0]


def recorded_total_time(folder: PathLike) -> Optional[float]:
    """The total time (yr) every clone of a study ran, from its record's total_time; None
    without a record or without a usable value there."""
    record = recorded_settings(folder)
    try:
        value = float(record["total_time"]) if record is not None else None
    except (KeyError, ValueError):
        return None
    return value if value is not None and value > 0 and value != float("inf") else None


def recorded_population(folder: PathLike) -> bool:
    """Whether `folder` is the folder of a population study: its record (study-settings.txt)
    holds the line "population = true", which kalventro-ensemble writes for a study that runs
    every orbit of a catalogue list once (one clone an object). A record that cannot be read
    says no (recorded_clones has warned of it already)."""
    record = recorded_settings(folder)
    return record is not None and record.get(POPULATION_KEY) == "true"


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


def _identity(folder: PathLike) -> FolderKey:
    """What tells two names of one folder apart from two folders: its device and inode (a
    symbolic link, a path through .. or a trailing slash name the same folder), else its path."""
    try:
        st = os.stat(folder)
        return ("inode", st.st_dev, st.st_ino)
    except (OSError, ValueError):
        return ("path", os.path.normpath(os.path.abspath(os.fsdecode(folder))))


def gather_folders(folders: Iterable[PathLike], origins: Optional[Sequence[str]] = None
                   ) -> Tuple[List[PathLike], List[str]]:
    """The folders to read, each once, and warnings (see gather_study)."""
    chosen, _, warnings = gather_study(folders, origins)
    return chosen, warnings


def gather_study(folders: Iterable[PathLike], origins: Optional[Sequence[str]] = None
                 ) -> Tuple[List[PathLike], List[Optional[float]], List[str]]:
    """The folders to read, each once, the total time each run was given, and warnings: a study
    folder stands for its clones (see study_clones), each with its study's total_time (its
    record's; None for a folder that is not a study's clone, which ran the planet's own time); a
    folder named twice (the same line twice in a --from list, two names of one folder) is
    counted once, and a warning says so. `origins[k]` says where folders[k] was named
    ("list.txt:3"; "" for the command line)."""
    warnings: List[str] = []
    named: List[Tuple[PathLike, str, Optional[float]]] = []
    for k, f in enumerate(folders):
        where = origins[k] if origins is not None else ""
        if not os.path.lexists(os.path.join(os.fsdecode(f), "encuentros.txt")):
            clones, said = study_clones(f)
            warnings += said
            if clones:
                total_time = recorded_total_time(f)
                named += [(c, where, total_time) for c in clones]
                continue
        named.append((f, where, None))
    out: List[PathLike] = []
    times: List[Optional[float]] = []
    seen: Dict[FolderKey, Tuple[PathLike, str]] = {}
    for f, where, total_time in named:
        key = _identity(f)
        if key not in seen:
            seen[key] = (f, where)
            out.append(f)
            times.append(total_time)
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
    return out, times, warnings


def expand_folders(folders: Iterable[PathLike]) -> List[PathLike]:
    """Each folder once, or, for a study folder without its own register, its clones."""
    return gather_folders(folders)[0]
