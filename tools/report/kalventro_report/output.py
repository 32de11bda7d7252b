"""The files the report writes (its JSON document, its tables, its pictures): each whole or not at
all, and never through a symbolic link.

A file is written into a temporary file beside it, made by mkstemp (a name of its own, created
afresh: an existing name, a link planted in advance included, is never opened), flushed to the
disk and renamed into place. A link standing at the final name is refused rather than replaced:
a study folder holds no link of its own making, and one found there was put there by someone
else, so the command stops and names it. The folder the caller names may itself be a link (the
caller's choice); kalventro-ensemble makes sure its own report folder is not one."""
from __future__ import annotations

import errno
import os
import tempfile
from typing import IO, Any, Callable, Optional

LINK_REFUSED = ("it is a symbolic link, and the report writes nothing through one (whatever it points to is left "
                "alone): remove the link")


def _umask() -> int:
    """The process's file-mode creation mask (read by setting it, and set back at once)."""
    mask = os.umask(0o022)
    os.umask(mask)
    return mask


def write_whole(path: str, write: Callable[[IO[Any]], None], binary: bool = False,
                newline: Optional[str] = None) -> None:
    """Writes the file at `path` with `write`, which is handed the open temporary file (text in
    UTF-8, with `newline` as open() takes it, or bytes when `binary`). Raises OSError when the
    file cannot be written, its strerror saying why (LINK_REFUSED for a link at `path`); no
    temporary file is left behind."""
    if os.path.islink(path):
        raise OSError(errno.ELOOP, LINK_REFUSED, path)
    folder, base = os.path.split(path)
    fd, tmp = tempfile.mkstemp(prefix=f".{base}.", dir=folder or ".")
    try:
        f: IO[Any]
        if binary:
            f = os.fdopen(fd, "wb")
        else:
            f = os.fdopen(fd, "w", encoding="utf-8", newline=newline)
        with f:
            write(f)
            f.flush()
            # mkstemp makes the file readable by its owner alone; the report's files are meant
            # to be read by whoever may read the study, as any file the umask lets through.
            os.fchmod(f.fileno(), 0o666 & ~_umask())
            os.fsync(f.fileno())
        os.replace(tmp, path)
    except BaseException:
        try:
            os.unlink(tmp)
        except OSError:
            pass
        raise
