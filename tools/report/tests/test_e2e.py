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
