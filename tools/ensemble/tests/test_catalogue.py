"""kalventro-ensemble with orbits from catalogue files, end to end: a study of one catalogued
asteroid and a study of a whole file (a population) give the same clone files on two threads and
on two MPI ranks; every clone names its object; orbits the program cannot run are listed and
left out; a catalogued clone is the program typed by hand; bad catalogue settings run nothing.

The example files are tools/ensemble/examples/ (22 near-Earth asteroids as JPL published them,
and 'Oumuamua in the SBDB and CSV files). Run by CTest (ensemble_catalogue), which sets KALVENTRO_ENSEMBLE,
KALVENTRO_BINARY, MPIEXEC and the Open MPI variables that let mpirun run as root."""
import os
import pathlib
import shutil
import subprocess
import time

import pytest

from clone_folders import assert_same_clones as shared_assert_same_clones, clone_folders

ENSEMBLE = os.environ.get("KALVENTRO_ENSEMBLE", "kalventro-ensemble")
KALVENTRO = os.environ.get("KALVENTRO_BINARY", "kalventro")
MPIEXEC = os.environ.get("MPIEXEC") or "mpirun"
EXAMPLES = pathlib.Path(__file__).resolve().parent.parent / "examples"
DATA = ["neas.mpc", "neas-sbdb.json", "neas-sbdb.csv", "neas.csv"]

CLONE_FILES = ["answers.txt", "consola.txt", "designation.txt", "encuentros.txt", "evolorb.txt", "ovalis.in",
               "passages.csv", "done.txt"]

# Apophis from the MPC lines, three clones over 1000 yr with their starts spread along the orbit.
OBJECT = """planet = 3
orbits = "data/neas.mpc"
object = "Apophis"
clones = 3
output = "out"
total_time = 1000

[spread]
posini = true
e = 0.001
"""

# Every orbit of the SBDB file over 1000 yr: 22 asteroids, 'Oumuamua left out.
POPULATION = """planet = 3
orbits = "data/{file}"
output = "out"
total_time = 1000
"""


def study(folder, text):
    folder = pathlib.Path(folder)
    (folder / "data").mkdir(parents=True, exist_ok=True)
    for name in DATA:
        shutil.copy(EXAMPLES / name, folder / "data" / name)
    path = folder / "study.toml"
    path.write_text(text)
    return str(path)


def run(args, ranks=None):
    cmd = [ENSEMBLE] + args
    if ranks is not None:
        cmd = [MPIEXEC, "-np", str(ranks), "--oversubscribe"] + cmd
    return subprocess.run(cmd, capture_output=True, text=True, timeout=240)


def assert_same_clones(a, b):
    shared_assert_same_clones(a, b, CLONE_FILES)


@pytest.fixture(scope="module", params=["object", "population"])
def threads_and_ranks(request, tmp_path_factory):
    """The study on two threads, and again on two MPI ranks."""
    text = OBJECT if request.param == "object" else POPULATION.format(file="neas-sbdb.json")
    results = []
    for how in ("threads", "ranks"):
        tmp = tmp_path_factory.mktemp(f"{request.param}-{how}")
        res = run(["--jobs", "2", "--no-report", study(tmp, text)] if how == "threads" else
                  ["--no-report", study(tmp, text)], ranks=None if how == "threads" else 2)
        assert res.returncode == 0, res.stderr
        results.append((tmp / "out", res))
    return request.param, results


def test_threads_and_ranks_give_the_same_clone_files(threads_and_ranks):
    kind, [(a, ra), (b, rb)] = threads_and_ranks
    assert "on 2 MPI ranks" in rb.stdout and "(rank 1)" in rb.stdout
    assert_same_clones(a, b)
    for name in ("study-settings.txt", "progress.txt"):
        assert (a / name).exists()
    assert (a / "study-settings.txt").read_text() == (b / "study-settings.txt").read_text()


def test_every_clone_names_its_object(threads_and_ranks):
    kind, [(out, res), _] = threads_and_ranks
    names = [(out / d / "designation.txt").read_text() for d in clone_folders(out)]
    progress = [l for l in (out / "progress.txt").read_text().splitlines() if l.startswith("clone ")]
    settings = (out / "study-settings.txt").read_text()
    if kind == "object":
        assert names == ["(99942) Apophis\n"] * 3
        assert "data/neas.mpc: (99942) Apophis" in res.stderr
        assert "object = Apophis\ndesignation = (99942) Apophis\n" in settings
        assert "population" not in settings
        # Each clone starts a third of a turn further along Apophis's orbit, as typed answers.
        starts = [float((out / d / "answers.txt").read_text().split()[-1]) for d in clone_folders(out)]
        assert starts[1] == pytest.approx((starts[0] + 120) % 360) and starts[2] == pytest.approx((starts[0] + 240) % 360)
        assert not (out / "left-out.txt").exists()
    else:
        assert names[:6] == ["433 Eros (A898 PA)\n", "1862 Apollo (1932 HA)\n", "1566 Icarus (1949 MA)\n",
                             "99942 Apophis (2004 MN4)\n", "101955 Bennu (1999 RQ36)\n", "1620 Geographos (1951 RA)\n"]
        assert names[6:8] == ["(2024 YR)\n", "(2020 CD3)\n"] and len(names) == 22
        assert "population = true\nclones = 22\n" in settings and "Eros" not in settings
        assert "23 orbits read, 22 taken as clones, 1 left out" in res.stderr
        left_out = (out / "left-out.txt").read_text()
        assert "left out " in left_out and "1I/'Oumuamua (A/2017 U1): e = 1.2011: not an ellipse" in left_out
        # Icarus's answers: its a and e as the file gives them (JPL's digits, as the shortest
        # text that reads back the same double).
        answers = (out / "clone-00003" / "answers.txt").read_text().split()
        assert answers[:3] == ["3", "1.07816892435622", "0.82702135175841"]
    for line in progress:
        number = int(line.split()[1])
        assert line.endswith("  " + names[number - 1].strip()), line


def test_a_catalogued_clone_is_the_program_typed_by_hand(threads_and_ranks, tmp_path):
    """The clone ran 1000 yr of the program's million: typed into the program in an empty
    folder, its answers give a run whose files begin with the clone's."""
    kind, [(out, _), _] = threads_and_ranks
    clone = out / ("clone-00002" if kind == "object" else "clone-00003")
    want = {name: (clone / name).read_bytes() for name in ["consola.txt", "encuentros.txt", "evolorb.txt", "ovalis.in"]}
    by_hand = tmp_path / "by-hand"
    by_hand.mkdir()
    with open(clone / "answers.txt") as answers, open(by_hand / "consola.txt", "w") as console:
        proc = subprocess.Popen([KALVENTRO], stdin=answers, stdout=console, cwd=by_hand)
        try:
            # Every line of the program's files is flushed as it is written: once the hand run has
            # written more evolution lines than the clone, it has passed the clone's end.
            deadline = time.time() + 120
            lines = want["evolorb.txt"].count(b"\n")
            while time.time() < deadline and proc.poll() is None:
                evolution = by_hand / "evolorb.txt"
                if evolution.exists() and evolution.read_bytes().count(b"\n") > lines + 1:
                    break
                time.sleep(0.05)
        finally:
            proc.kill()
            proc.wait()
    for name, text in want.items():
        assert (by_hand / name).read_bytes().startswith(text), name
    assert len(want["evolorb.txt"].splitlines()) == 4  # the heading, 0, 500 and 1000 yr


def listed_answers(text):
    """--list's lines as (clone, [answers]), numbers as floats."""
    out = []
    for line in text.splitlines():
        clone, answers = line.split(":")
        out.append((clone, [a if a == "n" else float(a) for a in answers.split()]))
    return out


@pytest.mark.parametrize("file", ["neas.mpc", "neas-sbdb.csv", "neas.csv"])
def test_every_format_makes_the_same_population(tmp_path, file):
    """The MPC lines, the SBDB CSV and the plain CSV hold the same 22 asteroids: --list shows the
    same typed answers for each clone as the SBDB JSON's population (the CSV files the same
    texts; the MPC lines rounded to their columns, which moves a start by some 1e-4 deg)."""
    listed = []
    for name in ("neas-sbdb.json", file):
        res = run(["--list", study(tmp_path / name, POPULATION.format(file=name))])
        assert res.returncode == 0, res.stderr
        listed.append(res.stdout)
    assert len(listed[0].splitlines()) == 22
    if file == "neas.mpc":
        json_answers, mpc_answers = listed_answers(listed[0]), listed_answers(listed[1])
        assert [c for c, _ in json_answers] == [c for c, _ in mpc_answers]
        for (clone, a), (_, b) in zip(json_answers, mpc_answers):
            assert len(a) == len(b), clone
            for x, y in zip(a, b):
                assert x == y if "n" in (x, y) else x == pytest.approx(y, abs=1e-3), clone
    else:
        assert listed[0] == listed[1]


@pytest.mark.parametrize("text, says", [
    (OBJECT.replace('object = "Apophis"', 'object = "Apofis"'), "key 'object': no orbit of"),
    (OBJECT.replace("clones = 3", "a = 1.3\nclones = 3"), "key 'a': is not given with orbits"),
    (OBJECT.replace("neas.mpc", "nowhere.mpc"), "key 'orbits':"),
    (POPULATION.format(file="neas.csv") + "[spread]\ne = 0.1\n", "key 'spread':"),
    (OBJECT.replace("neas.mpc", "neas.csv").replace("Apophis", "'Oumuamua"), "the program cannot run this orbit"),
])
def test_bad_catalogue_settings_run_nothing(tmp_path, text, says):
    for ranks in (None, 2):
        res = run([study(tmp_path, text)], ranks=ranks)
        assert res.returncode == 2, res.stderr
        ours = [line for line in res.stderr.splitlines() if line.startswith("kalventro-ensemble")]
        assert len(ours) == 1 and says in ours[0], res.stderr
        assert not (tmp_path / "out").exists()


def test_a_changed_file_is_another_study(tmp_path):
    """The record holds the file's checksum: a file edited under a study's done clones makes
    another study, and the folder is refused without being touched."""
    settings = study(tmp_path, POPULATION.format(file="neas.csv"))
    res = run(["--jobs", "2", "--no-report", "--max-clones", "2", settings])
    assert res.returncode == 0, res.stderr
    data = tmp_path / "data" / "neas.csv"
    text = data.read_text()
    assert "0.2229512647434280" in text  # Eros's e
    data.write_text(text.replace("0.2229512647434280", "0.2229512647434281"))
    res = run(["--jobs", "2", "--no-report", settings])
    assert res.returncode == 2
    assert "orbits_crc32 differs" in res.stderr, res.stderr


HEADER = "name,epoch_jd,a,e,i,node,argper,mean_anomaly\n"


def plain_row(name, a="1.2", epoch="2459000.5"):
    return f"{name},{epoch},{a},0.1,5,10,20,30\n"


def deep_json():
    """An SBDB answer whose first row holds a value nested 200 000 deep (some 400 kB)."""
    text = (EXAMPLES / "neas-sbdb.json").read_text()
    at = text.index('"data"')
    at = text.index("[", text.index("[", at) + 1) + 1
    return text[:at] + "[" * 200000 + "]" * 200000 + ", " + text[at:]


def make_fifo(path):
    os.mkfifo(path)


def make_big(path):
    with open(path, "wb") as f:
        f.truncate(3 << 30)  # sparse: 3 GiB of size, no disk


def twice():
    text = (EXAMPLES / "neas.mpc").read_text()
    return text + next(line for line in text.splitlines() if line.endswith("(433) Eros")) + "\n"


@pytest.mark.parametrize("file, content, object_, says", [
    ("deep.json", deep_json, None, "deep.json: brackets nested more than 16 deep"),
    ("cafe.csv", lambda: (HEADER + plain_row("Caf\xe9")).encode("cp1252"), None,
     "cafe.csv:2: not UTF-8 text at column 4: 'Caf\\xe9,"),
    ("semi.csv", lambda: HEADER.replace(",", ";") + plain_row("x").replace(",", ";"), None,
     "semi.csv:1: the header row's fields are separated by semicolons (';'): a CSV catalogue's fields are "
     "separated by commas (',')"),
    ("fifo.mpc", make_fifo, None, "fifo.mpc is a pipe (FIFO): a catalogue must be a regular file"),
    ("big.mpc", make_big, None, "big.mpc is 3221225472 bytes, larger than the 1 GiB a catalogue may be"),
    ("twice.mpc", twice, "Eros", "twice.mpc holds the same designation, (433) Eros, 2 times (line 14 and line 36)"),
])
def test_hostile_catalogue_files_run_nothing_and_say_why(tmp_path, file, content, object_, says):
    """Each refused at once, by one message and status 2: no crash (a deep JSON overflowed the
    stack), no wait (a FIFO with no writer), no memory spent on a file refused by its size."""
    path = tmp_path / "data" / file
    path.parent.mkdir(parents=True)
    made = content(path) if content in (make_fifo, make_big) else content()
    if made is not None:
        path.write_bytes(made if isinstance(made, bytes) else made.encode())
    text = f'planet = 3\norbits = "data/{file}"\noutput = "out"\ntotal_time = 1000\n'
    if object_:
        text += f'object = "{object_}"\nclones = 2\n'
    settings = tmp_path / "study.toml"
    settings.write_text(text)
    started = time.time()
    try:
        res = run([str(settings)])
    except subprocess.TimeoutExpired:
        pytest.fail(f"{file}: no answer in 240 s")
    assert res.returncode == 2, (res.returncode, res.stderr[-2000:])
    assert time.time() - started < 30
    ours = [line for line in res.stderr.splitlines() if line.startswith("kalventro-ensemble")]
    assert len(ours) == 1 and says in ours[0], res.stderr[-2000:]
    assert not (tmp_path / "out").exists()


def test_no_field_of_a_catalogue_reaches_the_terminal_or_a_file_raw(tmp_path):
    """A field holding terminal escapes (a title set, the screen cleared) is shown as text on
    standard error and in left-out.txt; orbits with no finite start (a = 1e-250 AU, an epoch of
    1e308) are left out with the reason, and no clone's answers hold a NaN."""
    data = tmp_path / "data"
    data.mkdir()
    (data / "odd.csv").write_text(HEADER + plain_row("Fine") + plain_row("Tiny", a="1e-250") +
                                  plain_row("Late", epoch="1e308") + plain_row("Esc", a="\x1b]0;owned\x07\x1b[2J"))
    settings = tmp_path / "study.toml"
    settings.write_text('planet = 3\norbits = "data/odd.csv"\noutput = "out"\ntotal_time = 500\n')
    res = run(["--no-report", str(settings)])
    assert res.returncode == 0, res.stderr
    left_out = (tmp_path / "out" / "left-out.txt").read_text()
    for text in (res.stdout, res.stderr, left_out):
        assert not any(ord(c) < 0x20 and c != "\n" for c in text), repr(text)
    assert "data/odd.csv:5: field 'a' '\\x1b]0;owned\\x07\\x1b[2J' is not a number" in res.stderr
    assert "data/odd.csv:5: field 'a' '\\x1b]0;owned\\x07\\x1b[2J' is not a number\n" in left_out
    assert "data/odd.csv:3: Tiny: a = 1e-250 AU: its mean motion n = k / a^1.5 is not finite\n" in left_out
    assert "data/odd.csv:4: Late: epoch 1e+308 (JD)" in left_out
    assert "3 orbits read, 1 taken as clones, 2 left out" in res.stderr
    answers = [(tmp_path / "out" / d / "answers.txt").read_text() for d in clone_folders(tmp_path / "out")]
    assert len(answers) == 1 and "nan" not in answers[0]


def test_every_designation_a_study_takes_its_report_reads(tmp_path):
    """200 characters (or 200 two-byte ones), accents, a C1 "next line" (a blank in the name): the
    clones run and the report reads every designation.txt; 201 characters is no designation and
    its row is skipped, saying why."""
    names = ["x" * 200, "\xe9" * 200, "(1) C\xe9r\xe8s", "Odd\x85Name", "y" * 201]
    data = tmp_path / "data"
    data.mkdir()
    (data / "names.csv").write_bytes((HEADER + "".join(plain_row(n) for n in names)).encode("utf-8"))
    settings = tmp_path / "study.toml"
    settings.write_text('planet = 3\norbits = "data/names.csv"\noutput = "out"\ntotal_time = 500\n')
    res = run([str(settings)])
    assert res.returncode == 0, res.stderr[-3000:]
    assert "data/names.csv:6: field 'name' is longer than 200 characters (201): not a designation" in res.stderr
    out = tmp_path / "out"
    got = [(out / d / "designation.txt").read_text(encoding="utf-8") for d in clone_folders(out)]
    assert got == [n + "\n" for n in names[:3]] + ["Odd Name\n"]
    assert (out / "summary.txt").exists() and (out / "report" / "report.json").exists()
