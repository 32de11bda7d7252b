"""Where a report document comes from: the program and its version, the study's settings as
its record holds them, and (from the command line) the command and the date."""
from __future__ import annotations

import datetime
from dataclasses import dataclass, field
from typing import Dict, List, Optional, Sequence

from ..version import VERSION, git_describe
from .errors import PathLike, display_path, shown_path
from .folders import recorded_settings


@dataclass
class StudySettings:
    folder: str                     # the study folder as given
    record: Dict[str, str]          # its study-settings.txt, key -> value as written there


@dataclass
class Provenance:
    program: str
    version: str
    git: Optional[str]              # `git describe` of the report's sources, where they are a work tree
    settings: List[StudySettings] = field(default_factory=list)
    command: Optional[List[str]] = None   # the command line, by the command (None from the library)
    date: Optional[str] = None            # when the command ran, UTC, ISO 8601 (None from the library)


def provenance_of(folders: Sequence[PathLike]) -> Provenance:
    """The program, its version and the records of the study folders among `folders`."""
    settings = []
    for f in folders:
        record = recorded_settings(f)
        if record is not None:
            settings.append(StudySettings(shown_path(f), record))
    return Provenance(program="kalventro-report", version=VERSION, git=git_describe(), settings=settings)


def stamp(provenance: Provenance, argv: Sequence[str]) -> None:
    """The command line and the date (UTC, to the second) of the command that writes the document."""
    provenance.command = [display_path(a) for a in argv]    # valid UTF-8, as the folders are
    provenance.date = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0).isoformat()
