"""The command on fixture folders: summary, JSON, pictures, several folders, errors."""
import json
import pathlib
import shutil
import subprocess

import pytest

from kalventro_report import cli

HERE = pathlib.Path(__file__).parent
COMMAND = HERE.parent / "kalventro-report"
FIX = HERE / "fixtures"


class Result:
    def __init__(self, returncode, stdout, stderr):
        self.returncode, self.stdout, self.stderr = returncode, stdout, stderr


def command(*args):
    """The installed command itself, on Debian's interpreter through its first line."""
    return subprocess.run([str(COMMAND), *map(str, args)], capture_output=True, text=True, timeout=120)


@pytest.fixture
def run(capsys):
    """The same command run in this process, to spare the interpreter's start-up per test."""
    def go(*args):
        code = cli.main([str(a) for a in args])
        out = capsys.readouterr()
        return Result(code, out.out, out.err)
    return go


@pytest.fixture
def folders(tmp_path):
    for name in ("collision", "quiet", "several"):
        shutil.copytree(FIX / name, tmp_path / name)
    return tmp_path


def test_help_names_every_option_and_picture(folders, tmp_path):
    """The help is the command's own: every option the parser takes is in it, and every picture
    a study writes is named in it, so neither can drift from what the command does."""
    res = command("--help")
    assert res.returncode == 0 and res.stderr == ""
    for action in cli._parser()._actions:
        for option in action.option_strings:
            assert option in res.stdout, option
    assert cli.main(["--json", "--out", str(tmp_path / "pics"), str(folders / "collision"),
                     str(folders / "quiet")]) == 0
    written = {p.stem for p in (tmp_path / "pics").iterdir()}
    assert {"encounter-map", "orbit-evolution", "impact-speeds", "radiants", "rates-in-time", "survival"} <= written
    for name in written:
        assert name in res.stdout, name


def test_missing_register(run):
    res = run(HERE)
    assert res.returncode == 2 and "no encuentros.txt" in res.stderr


def test_collision_folder_summary_and_pictures(folders):
    res = command(folders / "collision", "--svg")
    assert res.returncode == 0, res.stderr
    assert "run 1 (Tierra): 3 passages inside R_H, closest q/R 0.6 at 9001.75 yr, collided" in res.stdout
    assert "1.54e-08 /yr (95 %: 0 to 3.67e-08, block bootstrap over time (20 blocks))" in res.stdout
    for name in ("encounter-map", "orbit-evolution"):
        for ext in ("png", "svg"):
            assert (folders / "collision" / "report" / f"{name}.{ext}").stat().st_size > 1000
    # Three passages are too few for the self-check: no picture of it.
    assert not (folders / "collision" / "report" / "impact-check.png").exists()


def test_json_of_a_register_with_several_runs(folders, run):
    res = run(folders / "several", "--json", "--no-pictures")
    assert res.returncode == 0, res.stderr
    out = json.loads(res.stdout)["folders"][0]
    assert [r["outcome"] for r in out["runs"]] == ["survived", "collided", "sun", "ejected", "survived"]
    assert [r["passages"] for r in out["runs"]] == [0, 3, 1, 1, 1]
    assert len(out["problems"]) == 2 and ":70: truncated line" in out["problems"][1]
    assert out["this_run"]["run"] == 5 and out["this_run"]["supersizing"]["rate"] is None
    assert json.loads(res.stdout)["schema_version"] == 1


def test_stale_ovalis_is_not_used(folders, run):
    res = run(folders / "quiet", "--json", "--no-pictures")
    out = json.loads(res.stdout)["folders"][0]
    assert any("ovalis.in does not hold" in n for n in out["notes"])
    tr = out["this_run"]
    assert (tr["outcome"], tr["end"], tr["passages"]) == ("incomplete", 1000.0, 0)
    assert tr["supersizing"]["rate"] == 0.0
    assert tr["opik"]["rate"] > tr["opik"]["rate_intrinsic"] > 0


def test_several_folders_give_survival(folders, tmp_path, run):
    out_dir = tmp_path / "pics"
    res = run(folders / "collision", folders / "quiet", "--json", "--out", out_dir)
    assert res.returncode == 0, res.stderr
    pool = json.loads(res.stdout)["study"]
    km = pool["survival"]
    # Collision at 9001.75 yr; the quiet run censored at 1000 yr.
    assert km["times"] == [9001.75] and km["s"] == [0.0] and km["n"] == 2
    # The quiet run stopped at 1000 yr, before the collision: it is not counted as a survivor.
    assert pool["direct"]["incidence"]["value"] == 1.0
    assert pool["supersizing"]["span"] == pytest.approx(10001.75)
    assert (out_dir / "survival.png").exists()
