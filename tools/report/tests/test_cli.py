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
    assert json.loads(res.stdout)["schema_version"] == 3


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


def one_line_error(res, code, *words):
    assert res.returncode == code, (res.returncode, res.stdout, res.stderr)
    assert "Traceback" not in res.stderr and res.stderr.count("\n") == 1, res.stderr
    for w in words:
        assert w in res.stderr, (w, res.stderr)


def test_command_line_failures_are_one_line(folders, tmp_path):
    """Before: tracebacks. A folder in place of encuentros.txt, --out naming a file, a missing
    folder list, a bad option: one line each, non-zero exit."""
    odd = tmp_path / "odd"
    (odd / "encuentros.txt").mkdir(parents=True)
    one_line_error(command(odd), 2, "encuentros.txt is a folder")
    (tmp_path / "afile").write_text("x")
    one_line_error(command("--out", tmp_path / "afile", folders / "collision"), 2, "afile is a file")
    one_line_error(command("--from", tmp_path / "nolist"), 2, "nolist")
    one_line_error(command("--bogus", folders / "collision"), 2, "--bogus")
    one_line_error(command(HERE), 2, "no encuentros.txt")


@pytest.mark.skipif(shutil.which("mount") is None, reason="no mount")
def test_full_disk_for_the_pictures(folders, tmp_path):
    """Pictures into a 64 KB file system: one line naming the picture, exit 1, no half-written
    picture left behind. Needs root for the mount (skipped otherwise)."""
    small = tmp_path / "small"
    small.mkdir()
    if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", str(small)],
                      capture_output=True).returncode != 0:
        pytest.skip("cannot mount a small tmpfs here (not root)")
    try:
        res = command("--out", small, folders / "collision")
        one_line_error(res, 1, "cannot write the picture", str(small), "No space left on device")
        assert not [p for p in small.iterdir() if p.name.startswith(".")]
    finally:
        subprocess.run(["umount", str(small)], check=True)


def test_closed_pipe_ends_quietly(folders):
    """kalventro-report DIR | head -1: the first line, then a quiet end (no BrokenPipeError)."""
    proc = subprocess.run(f"'{COMMAND}' --json --no-pictures '{folders / 'several'}' '{folders / 'collision'}'"
                          f" | head -c 10", shell=True, capture_output=True, text=True, timeout=120)
    assert proc.stdout == "{\n \"answer" and proc.stderr == ""


def test_study_folder_list_file_and_odd_names(folders, tmp_path):
    """The ensemble's summary passes the study folder (the report finds clone-NNNNN inside) or a
    list file, never one argument per clone; folders named -x or --help come after --, the
    picture folder as --out=DIR; a Latin-1 folder name gives valid UTF-8 JSON."""
    study = tmp_path / "study"
    for k, name in enumerate(("collision", "quiet"), start=1):
        shutil.copytree(FIX / name, study / f"clone-{k:05d}")
    (study / "report").mkdir()
    res = command("--json", "--out=" + str(tmp_path / "--help"), "--", study)
    assert res.returncode == 0, res.stderr
    doc = json.loads(res.stdout)
    assert [f["folder"] for f in doc["folders"]] == [str(study / "clone-00001"), str(study / "clone-00002")]
    assert doc["study"]["folders"] == 2 and (tmp_path / "--help" / "survival.png").exists()
    listing = tmp_path / "list.txt"
    listing.write_text(f"{study / 'clone-00002'}\n{study / 'clone-00001'}\n")
    res = command("--json", "--no-pictures", "--from", listing)
    assert [f["folder"] for f in json.loads(res.stdout)["folders"]] == [str(study / "clone-00002"),
                                                                        str(study / "clone-00001")]
    dashed = tmp_path / "-x"
    shutil.copytree(FIX / "collision", dashed)
    res = command("--no-pictures", "--", dashed)
    assert res.returncode == 0 and "collided" in res.stdout
    latin = bytes(tmp_path) + b"/\xf3rbitas"
    shutil.copytree(FIX / "collision", latin.decode("utf-8", "surrogateescape"))
    res = subprocess.run([bytes(COMMAND), b"--json", b"--no-pictures", latin], capture_output=True, timeout=120)
    assert res.returncode == 0, res.stderr
    text = res.stdout.decode("utf-8")          # strict: no lone surrogate
    assert "\\udc" not in text and "\\\\xf3rbitas" in text
    assert json.loads(text)["folders"][0]["this_run"]["outcome"] == "collided"


def test_total_time_of_a_study(folders, run):
    """A study with a total time shorter than the planet's: a run that reached it survived."""
    res = run("--json", "--no-pictures", "--total-time=1000", folders / "quiet")
    assert json.loads(res.stdout)["folders"][0]["this_run"]["outcome"] == "survived"
    res = run("--json", "--no-pictures", folders / "quiet")
    assert json.loads(res.stdout)["folders"][0]["this_run"]["outcome"] == "incomplete"


def test_ovalis_viewer(folders, tmp_path):
    """The map from an ovalis.in alone, as the program's banner promises (installed as `ovalis`,
    or kalventro-report --encounter-map)."""
    res = command("--encounter-map", folders / "collision" / "ovalis.in", "--out", tmp_path)
    assert res.returncode == 0 and (tmp_path / "encounter-map.png").stat().st_size > 1000
    from kalventro_report.cli import ovalis_main
    assert ovalis_main([str(folders / "collision" / "ovalis.in"), "--out", str(tmp_path / "o"), "--planet", "5"]) == 0
    assert (tmp_path / "o" / "encounter-map.png").exists()
    one_line_error(command("--encounter-map", folders / "collision"), 2, "is a folder")


def test_clone_table_lines_match_the_json(folders, run):
    """--clone-table: one line per clone, its figures those of the JSON's clones[] (and of the
    hand-worked super-sizing sum of the collision fixture, 1.385e-4 with ovalis.in's q)."""
    res = run("--no-pictures", "--clone-table", folders / "collision", folders / "quiet")
    table = res.stdout.splitlines()[-2:]
    doc = json.loads(run("--json", "--no-pictures", folders / "collision", folders / "quiet").stdout)
    for line, clone in zip(table, doc["study"]["clones"]):
        cells = line.split()
        assert cells[1] == clone["outcome"] and int(cells[3]) == clone["passages"]
        assert float(cells[4]) == pytest.approx(clone["expected_supersizing"], rel=5e-3)
        assert int(cells[6]) == clone["collisions"]
    assert float(table[0].split()[4]) == pytest.approx(1.385e-4, rel=5e-3)
