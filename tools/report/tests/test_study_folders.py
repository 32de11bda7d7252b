"""Which folders a study is: the report counted every clone-NNNNN folder of a study folder (a
stray clone-00042 in an 8-clone study made "of 9") and a folder named twice twice. Now the
study's record (study-settings.txt, written by kalventro-ensemble) says how many clones it has,
other clone-like folders are named in a warning and left out, and every folder counts once."""
import json
import pathlib
import shutil
import subprocess

import pytest

HERE = pathlib.Path(__file__).parent
COMMAND = HERE.parent / "kalventro-report"
FIX = HERE / "fixtures"

# The record as kalventro-ensemble writes it (Study::canonical) for a two-clone Earth study.
RECORD = ("planet = 3\na = 1.3\ne = 0.3\ni = 5\nnode = 0\nargper = 127.6\nposini = 270\nclones = {n}\n"
          "seed = 1\ntotal_time = 10000\nspread.posini = true\nspread.a = 0\nspread.e = 0\nspread.i = 0\n"
          "spread.node = 0\nspread.argper = 0\n")


def study(tmp_path, record="2", extra=("clone-00042",)):
    """clone-00001 (collision) and clone-00002 (quiet), the record saying `record` clones (no
    record when None), and copies of the collision run as `extra` folders."""
    out = tmp_path / "study"
    shutil.copytree(FIX / "collision", out / "clone-00001")
    shutil.copytree(FIX / "quiet", out / "clone-00002")
    for name in extra:
        shutil.copytree(FIX / "collision", out / name)
    if record is not None:
        (out / "study-settings.txt").write_text(record if "=" in record else RECORD.format(n=record))
    (out / "report").mkdir()
    return out


def report(*args):
    res = subprocess.run([str(COMMAND), "--json", "--no-pictures", "--total-time=10000", *map(str, args)],
                         capture_output=True, text=True, timeout=120)
    assert res.returncode == 0, res.stderr
    doc = json.loads(res.stdout)
    return doc, [f["folder"] for f in doc["folders"]], res.stderr.splitlines()


@pytest.mark.parametrize("record,extra,counted,warned", [
    # A stray clone-00042 and clone-7 beside the study's two clones: named, left out.
    ("2", ("clone-00042", "clone-7"), ["clone-00001", "clone-00002"],
     ["{out} holds clone-00042, clone-7, not one of the study's 2 clones (study-settings.txt): left out"]),
    # A clone of the study missing (clone-00003 of 3): the two there, and a warning.
    ("3", (), ["clone-00001", "clone-00002"], ["{out} lacks clone-00003 of the study's 3 clones (study-settings.txt)"]),
    # No record (a plain folder of clone folders): every clone-NNNNN folder, as before.
    (None, ("clone-00042",), ["clone-00001", "clone-00002", "clone-00042"], []),
    # A record without its clones line: as without one, and a warning.
    ("planet = 3\n", ("clone-00042",), ["clone-00001", "clone-00002", "clone-00042"],
     ["{out}/study-settings.txt gives no number of clones (a 'clones = N' line): every clone-NNNNN folder counted"]),
])
def test_a_study_counts_its_own_clones(tmp_path, record, extra, counted, warned):
    out = study(tmp_path, record, extra)
    doc, names, warnings = report("--", out)
    assert names == [str(out / n) for n in counted]
    assert doc["study"]["folders"] == doc["study"]["direct"]["clones"] == len(counted)
    assert warnings == [f"kalventro-report: warning: {w.format(out=out)}" for w in warned]


@pytest.mark.parametrize("record, clones, said", [
    # A study whose clones have not run yet, or that holds only a folder not of its clones.
    ("2", (), "{out} holds none of its clone folders: a study folder of kalventro-ensemble holds, beside its "
              "study-settings.txt, a folder for each clone, clone-00001 to clone-00002, with the encuentros.txt"),
    ("2", ("clone-00042",), "{out} holds none of its clone folders: "),
    # A record without its clones line names no last clone.
    ("planet = 3\n", (), "{out} holds none of its clone folders: a study folder of kalventro-ensemble holds, "
                         "beside its study-settings.txt, a folder for each clone, clone-00001 to clone-N, "),
    # A folder that is no study's: no register, nothing else said.
    (None, (), "no encuentros.txt in {out}"),
])
def test_a_study_folder_without_its_clones_says_so(tmp_path, record, clones, said):
    out = tmp_path / "study"
    out.mkdir()
    for name in clones:
        shutil.copytree(FIX / "collision", out / name)
    if record is not None:
        (out / "study-settings.txt").write_text(record if "=" in record else RECORD.format(n=record))
    res = subprocess.run([str(COMMAND), "--no-pictures", str(out)], capture_output=True, text=True, timeout=120)
    assert res.returncode == 2 and res.stdout == ""
    assert res.stderr.splitlines()[-1].startswith("kalventro-report: " + said.format(out=out)), res.stderr


def test_the_summary_says_of_two(tmp_path):
    """What the ensemble's summary and the text print: 'direct collisions: 1 of 2', not 'of 3'."""
    out = study(tmp_path)
    res = subprocess.run([str(COMMAND), "--no-pictures", "--total-time=10000", "--", str(out)],
                         capture_output=True, text=True, timeout=120)
    assert "clones: 2 of Tierra" in res.stdout and "direct: 1 of 2 clones" in res.stdout
    assert "check, the direct count: 1 of 2 clones collided" in res.stdout


def test_a_folder_named_twice_counts_once(tmp_path):
    """The same line twice in a --from list, a folder and its link or its name with a trailing
    slash, a clone named beside its study folder: each counted once, with a warning."""
    out = study(tmp_path, extra=())
    one, two = out / "clone-00001", out / "clone-00002"
    (tmp_path / "link").symlink_to(two)
    listing = tmp_path / "list.txt"
    listing.write_text(f"{one}\n\n{two}\n{one}\n")
    doc, names, warnings = report("--from", listing, f"{two}/", tmp_path / "link")
    assert names == [f"{two}/", str(one)] and doc["study"]["folders"] == 2
    assert warnings == [
        f"kalventro-report: warning: {tmp_path / 'link'} is the same folder as {two}/: counted once",
        f"kalventro-report: warning: {two} ({listing}:3) is the same folder as {two}/: counted once",
        f"kalventro-report: warning: {one} is named twice ({listing}:1 and {listing}:4): counted once"]
    doc, names, warnings = report(one, one, "--", out)
    assert names == [str(one), str(two)]
    assert warnings == [f"kalventro-report: warning: {one} is given twice: counted once"] * 2


@pytest.mark.parametrize("recorded, given, survived", [
    ("1000", None, 3),        # the record's total time: the quiet runs reached it
    ("10000", None, 0),       # the study ran longer: they stopped early (incomplete)
    ("10000", 1000.0, 3),     # a total time given overrides the record
    (None, None, 0),          # no record: the planet's own total time
])
def test_a_study_takes_its_total_time_from_its_record(tmp_path, recorded, given, survived):
    """Before: the report of a study with a shortened total_time, run by hand, said "survived 0 ...
    incomplete 3" where the study's summary said they survived; the total time now comes from
    study-settings.txt, as the number of clones does."""
    from kalventro_report import api

    out = tmp_path / "study"
    for k in (1, 2, 3):
        shutil.copytree(FIX / "quiet", out / f"clone-{k:05d}")      # each ends at 1000 yr
    if recorded is not None:
        (out / "study-settings.txt").write_text(f"planet = 3\nclones = 3\ntotal_time = {recorded}\n")
    st = api.load_study([out], total_time=given, jobs=1).study
    counts = {o.kind: o.count for o in st.outcomes}
    assert counts["survived"] == survived and counts.get("incomplete", 0) == 3 - survived


@pytest.mark.parametrize("data,record,bad", [
    # As kalventro-ensemble writes it: every line a key and its value.
    (b"planet = 3\nclones = 2\npopulation = true\n", {"planet": "3", "clones": "2", "population": "true"}, None),
    # Windows line ends and blank lines read alike; a value may hold " = " itself.
    (b"planet = 3\r\n\r\nobject = a = b\r\n", {"planet": "3", "object": "a = b"}, None),
    # A line that is no "key = value", or a key given twice, makes no record.
    (b"planet = 3\nclones\n", None, "clones"),
    (b"clones = 2\nclones = 3\n", None, "clones = 3"),
])
def test_the_record_is_read_in_one_place(data, record, bad):
    from kalventro_report.api.folders import parse_record
    assert parse_record(data) == (record, bad)
