"""End to end: the real simulator writes its files in a fresh folder, then the report reads them.

The simulator's path comes from KALVENTRO_BINARY (CTest sets it); without it the tests are skipped.
"""
import json
import os
import pathlib
import subprocess

import pytest

from kalventro_report import cli, reader

BINARY = os.environ.get("KALVENTRO_BINARY")
pytestmark = pytest.mark.skipif(not BINARY, reason="KALVENTRO_BINARY not set")


def simulate(folder, answers, seconds):
    """Runs the simulator on typed answers; stops it (this process only) after `seconds`."""
    proc = subprocess.Popen([BINARY], cwd=folder, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL)
    proc.stdin.write(answers.encode())
    proc.stdin.close()
    try:
        return proc.wait(timeout=seconds)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
        return None


def report(capsys, *args):
    assert cli.main([str(a) for a in args]) == 0
    return json.loads(capsys.readouterr().out)


def test_fall_into_the_sun(tmp_path, capsys):
    # a = 1 AU, e = 0.999: perihelion 0.001 AU, inside the Sun; the run ends within its first orbit.
    assert simulate(tmp_path, "3\n1\n0.999\n5\n0\n10\n0\n", 60) == 0
    out = report(capsys, tmp_path, "--json", "--no-pictures")["folders"][0]
    assert out["problems"] == [] and out["notes"] == []
    tr = out["this_run"]
    assert (tr["outcome"], tr["end_bracket"], tr["end"], tr["censored"]) == ("sun", [0.0, 500.0], 250.0, False)


def test_earth_crosser_stopped_after_three_seconds(tmp_path, capsys):
    # The Earth-crosser records passages from year 31 on; three seconds give tens of thousands of years.
    assert simulate(tmp_path, "3\n1.3\n0.3\n5\n0\n127.6\n270\n", 3) is None
    raw = (tmp_path / "encuentros.txt").read_bytes().decode("latin-1").splitlines()
    lines = [s for s in raw[12:] if len(s) == 63]
    out = report(capsys, tmp_path, "--json", "--out", tmp_path / "pics")
    folder = out["folders"][0]
    tr = folder["this_run"]
    # Every encounter line the simulator wrote is a passage of the report, none left out.
    assert tr["passages"] == len(lines) > 0
    assert all(":" in p and "evolorb.txt" in p for p in folder["problems"])  # at most a cut last line
    assert tr["outcome"] == "incomplete" and tr["censored"]
    ev = reader.read_evolution(tmp_path / "evolorb.txt")
    assert tr["end"] == max(ev.t[-1], max(float(s[:12]) for s in lines))
    ss = tr["supersizing"]
    assert ss["passages"] == len(lines) and ss["rate"] > 0 and ss["span"] == tr["end"]
    assert tr["opik"]["rate"] > 0
    for name in ("encounter-map", "orbit-evolution"):
        assert (tmp_path / "pics" / f"{name}.png").exists()
    print(f"\n{len(lines)} passages in {tr['end']:g} yr; super-sized {ss['rate']:.3g}/yr, "
          f"Opik-Wetherill {tr['opik']['rate']:.3g}/yr")


# The Earth's own orbit, 0.1 deg ahead of the Earth: the asteroid falls onto it within 0.01 yr,
# head on (q printed as 0.0 R, 0.033 R in ovalis.in).
HEAD_ON = "3\n0.99998836\n0.016736826\n0.0001213\n27.6464539\n75.3942093\n215.1034486\n"


@pytest.mark.parametrize("keep_ovalis", [True, False])
def test_head_on_collision(tmp_path, capsys, keep_ovalis):
    """Before: ZeroDivisionError on the real files of a head-on hit. After: the collision, its
    q from ovalis.in (or the interval [0, 0.05) R without it), finite estimates, and a line for
    the starting orbit's Opik-Wetherill in the planet's own plane (finite: the density in height
    is averaged over the target's height)."""
    assert simulate(tmp_path, HEAD_ON, 60) == 0
    lines = (tmp_path / "encuentros.txt").read_bytes().decode("latin-1").splitlines()
    assert lines[-1][12:20] == "     0.0"
    if not keep_ovalis:
        (tmp_path / "ovalis.in").unlink()
    out = report(capsys, tmp_path, "--json", "--out", tmp_path / "pics")
    tr = out["folders"][0]["this_run"]
    assert tr["outcome"] == "collided" and tr["end"] == 0.01
    ss = tr["supersizing"]
    assert ss["passages"] == 1 and 0 < ss["expected"] <= 1 and ss["rate"] > 0
    assert tr["opik_problem"] is None and 0 < tr["opik"]["rate"] < 1e3
    notes = " ".join(ss["notes"])
    assert ("0.025" in notes) != keep_ovalis
    assert (tmp_path / "pics" / "impact-speeds.png").exists()


@pytest.mark.parametrize("a,answers", [("-1", "3\n-1\n0.3\n5\n0\n127.6\n270\n"),
                                        ("2e154", "3\n2e154\n0.3\n5\n0\n127.6\nn\n270\n")])
def test_orbits_the_simulator_runs_but_opik_cannot_take(tmp_path, capsys, a, answers):
    """a = -1 and a = 2e154 run and exit 0; the report said ValueError / OverflowError. Now the
    rest of the report, and a line saying why there is no Opik-Wetherill value (or a rate of 0
    for an ellipse too large to meet the planet)."""
    assert simulate(tmp_path, answers, 60) == 0
    out = report(capsys, tmp_path, "--json", "--no-pictures")["folders"][0]
    tr = out["this_run"]
    assert tr["outcome"] == "ejected"
    if a == "-1":
        assert tr["opik"] is None and "not an ellipse" in tr["opik_problem"]
    else:
        assert tr["opik_problem"] is None and tr["opik"]["rate"] == 0.0


def test_a_population_of_real_runs(tmp_path, capsys):
    """Four objects the simulator has just run, each in its clone folder of a population study:
    one falls into the Sun, one hits the Earth head on, one on a hyperbola (a = -1) leaves with
    neither an end time nor an Opik-Wetherill value, and an Earth-crosser stopped after two
    seconds. Each object's row is its folder's own report, and the spread over the three values
    of each estimate is worked out from those by hand."""
    study = tmp_path / "population"
    objects = [("(90001) Sungrazer", "3\n1\n0.999\n5\n0\n10\n0\n", 60), ("2026 HIT", HEAD_ON, 60),
               ("C/2026 X1", "3\n-1\n0.3\n5\n0\n127.6\n270\n", 60),
               ("(90004) Crosser", "3\n1.3\n0.3\n5\n0\n127.6\n270\n", 2)]
    for k, (name, answers, seconds) in enumerate(objects, start=1):
        clone = study / f"clone-{k:05d}"
        clone.mkdir(parents=True)
        assert simulate(clone, answers, seconds) == (None if seconds == 2 else 0)
        (clone / "designation.txt").write_text(name + "\n")
    (study / "study-settings.txt").write_text("planet = 3\nclones = 4\npopulation = true\n")
    pop = report(capsys, "--json", "--no-pictures", "--", study)["study"]["population"]
    rows = pop["by_object"]
    assert [(r["designation"], r["outcome"]) for r in rows] == [
        ("(90001) Sungrazer", "sun"), ("2026 HIT", "collided"), ("C/2026 X1", "ejected"),
        ("(90004) Crosser", "incomplete")]
    for k, row in enumerate(rows, start=1):
        tr = report(capsys, "--json", "--no-pictures", study / f"clone-{k:05d}")["folders"][0]["this_run"]
        assert row["end"] == tr["end"] and row["supersizing"] == tr["supersizing"]["rate"]
        assert row["opik_start"] == (tr["opik"]["rate"] if tr["opik"] else None)
    assert rows[0]["end"] == 250.0 and rows[1]["end"] == 0.01
    assert rows[2]["supersizing"] is None and rows[2]["opik_start"] is None
    for name in ("supersizing", "opik_start"):
        values = sorted(r[name] for r in rows if r[name] is not None)
        spread = pop[name]
        assert (spread["objects"], spread["without"], spread["zeros"]) == (3, 1, values.count(0.0))
        assert spread["mean"] == pytest.approx(sum(values) / 3, rel=1e-12)
        # Of three values: the median is the middle one, the quartiles halfway to either end.
        assert spread["quantiles"][1:4] == pytest.approx([(values[0] + values[1]) / 2, values[1],
                                                          (values[1] + values[2]) / 2], rel=1e-12)
        assert values[0] <= spread["mean_95"][0] <= spread["mean"] <= spread["mean_95"][1] <= values[-1]
