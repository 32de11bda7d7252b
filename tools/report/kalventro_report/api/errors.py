"""What the report cannot read or write, and how a path is named in a message."""
from __future__ import annotations

import os
from typing import Union

from .. import reader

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
