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
