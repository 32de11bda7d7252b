"""One version number: the top-level CMakeLists.txt's project(... VERSION ...), which the C++
programs answer to --version, is the report's too (package, command and its JSON)."""
import pathlib
import re
import subprocess

import kalventro_report
from kalventro_report import version

HERE = pathlib.Path(__file__).parent
ROOT = HERE.parent.parent.parent


def cmake_version():
    text = (ROOT / "CMakeLists.txt").read_text()
    found = re.search(r"^project\(kalventro VERSION (\S+)", text, re.M)
    assert found, "the top-level CMakeLists.txt gives no project version"
    return found.group(1)


def test_the_package_carries_the_projects_version():
    assert version.VERSION == cmake_version() == kalventro_report.__version__
    assert re.fullmatch(r"\d+\.\d+\.\d+", version.VERSION)


def test_the_command_answers_version():
    res = subprocess.run([str(HERE.parent / "kalventro-report"), "--version"], capture_output=True, text=True,
                         timeout=60)
    assert res.returncode == 0 and res.stderr == ""
    assert re.fullmatch(rf"kalventro-report {re.escape(cmake_version())}( \(git \S+\))?\n", res.stdout)
