"""The report writes nothing through a symbolic link: a link planted where one of its files goes
(a picture, the JSON document, a table) is refused with one line naming it, and the file it
points to is left as it was."""
import os
import pathlib
import shutil
import subprocess

import pytest

HERE = pathlib.Path(__file__).parent
COMMAND = HERE.parent / "kalventro-report"
FIX = HERE / "fixtures"

OUTSIDE = b"a file outside the study, not the report's\n"

# (case, the options that name where the report writes, the file that a link stands in for)
CASES = [
    ("picture", ["--out", "out"], "out/encounter-map.png"),
    ("json document", ["--json-file", "out/report.json"], "out/report.json"),
    ("table", ["--tables", "out"], "out/clones.csv"),
    ("table of passages", ["--tables", "out"], "out/passages.csv"),
]


@pytest.mark.parametrize("case,options,planted", CASES, ids=[c[0] for c in CASES])
def test_a_link_in_a_report_files_place_is_refused(tmp_path, case, options, planted):
    folder = tmp_path / "collision"
    shutil.copytree(FIX / "collision", folder)
    (tmp_path / "out").mkdir()
    target = tmp_path / "elsewhere.txt"
    target.write_bytes(OUTSIDE)
    os.symlink(target, tmp_path / planted)
    res = subprocess.run([str(COMMAND), *options, str(folder)], cwd=tmp_path, capture_output=True, text=True,
                         timeout=120)
    assert res.returncode == 1, (res.returncode, res.stderr)
    assert "Traceback" not in res.stderr and res.stderr.count("\n") == 1, res.stderr
    assert planted in res.stderr and "symbolic link" in res.stderr, res.stderr
    assert target.read_bytes() == OUTSIDE
    assert os.path.islink(tmp_path / planted), "the link itself is left for the user to look at"
    # No temporary file is left beside it.
    assert not [p for p in (tmp_path / "out").iterdir() if p.name.startswith(".")]


def test_the_reports_files_are_readable_as_the_umask_lets_them_be(tmp_path):
    """Before: every picture, table and JSON file came out readable by its owner alone (0600, the
    temporary file's mode), whatever the umask; a colleague sharing the study could not open them."""
    folder = tmp_path / "collision"
    shutil.copytree(FIX / "collision", folder)
    res = subprocess.run(["sh", "-c", 'umask 027 && exec "$@"', "sh", str(COMMAND), "--out", "out", "--tables",
                          "out", "--json-file", "out/report.json", str(folder)],
                         cwd=tmp_path, capture_output=True, text=True, timeout=120)
    assert res.returncode == 0, res.stderr
    written = sorted((tmp_path / "out").iterdir())
    assert {p.suffix for p in written} >= {".png", ".csv", ".json"}
    assert {p.name: oct(p.stat().st_mode & 0o777) for p in written} == {p.name: "0o640" for p in written}
