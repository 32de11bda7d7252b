"""The program's version: the project's version number (the top-level CMakeLists.txt's
project(... VERSION ...), which the C++ programs answer to --version; a test holds the two
together) and, where the report runs from a git work tree, that tree's `git describe`."""
from __future__ import annotations

import os
import subprocess
from functools import lru_cache
from typing import Optional

VERSION = "0.9.0"


@lru_cache(maxsize=1)
def git_describe() -> Optional[str]:
    """`git describe --always --dirty --tags` of the tree this package lies in, or None where it
    is not in one (an installed package), git is missing or refuses the tree."""
    here = os.path.dirname(os.path.abspath(__file__))
    try:
        res = subprocess.run(["git", "-C", here, "describe", "--always", "--dirty", "--tags"],
                             capture_output=True, text=True, timeout=10, stdin=subprocess.DEVNULL)
    except (OSError, subprocess.SubprocessError):
        return None
    text = res.stdout.strip()
    return text if res.returncode == 0 and text else None


def version_text(program: str) -> str:
    """"kalventro-report 0.9.0 (git v0.9.0-3-gabc1234)", the git part only where there is one."""
    describe = git_describe()
    return f"{program} {VERSION}" + (f" (git {describe})" if describe else "")
