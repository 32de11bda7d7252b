"""The target plane of a study's passages: what the report reads from the clones' passages.csv
(a real six-clone Earth-crosser study over 4000 yr, fixtures/target-plane, written by
kalventro-ensemble from its study.toml), the passages table's columns, the JSON's counts, the
picture's points, the check of |xi| against the evolution's MOID, and a head-on passage built by
hand inside the capture radius."""
import csv
import json
import math
import pathlib
import shutil

import numpy as np
import pytest

from kalventro_report import api, cli
from kalventro_report import pictures as pic
from kalventro_report import reader
from kalventro_report.planets import KMS, PLANETS
from kalventro_report.target_plane import HEADING

HERE = pathlib.Path(__file__).parent
FIX = HERE / "fixtures"
STUDY = FIX / "target-plane"
EARTH = PLANETS[3]
PLANE_COLUMNS = ["U_kms", "theta_deg", "phi_deg", "b_over_R", "xi_over_R", "zeta_over_R", "b_c_over_R"]


def clone_rows(folder):
    with open(folder / "passages.csv", newline="", encoding="utf-8") as f:
        return list(csv.reader(f))[1:]


def clones():
    return sorted(STUDY.glob("clone-*"))


def document(capsys, *args):
    assert cli.main([str(a) for a in args] + ["--json"]) == 0
    return json.loads(capsys.readouterr().out)


def test_the_passages_table_carries_each_clones_target_plane(tmp_path, capsys):
    assert cli.main([str(STUDY), "--no-pictures", "--tables", str(tmp_path / "tables")]) == 0
    capsys.readouterr()
    with open(tmp_path / "tables" / "passages.csv", newline="", encoding="utf-8") as f:
        table = list(csv.DictReader(f))
    expected = [(c.name, row) for c in clones() for row in clone_rows(c)]
    assert len(table) == len(expected) == 54
    for got, (name, row) in zip(table, expected):
        assert got["folder"].endswith(name)
        assert abs(float(got["t_yr"]) - float(row[0])) <= 0.005 + 1e-9
        # The same doubles as the run wrote, column for column (U, theta, phi, b, xi, zeta, b_c).
        assert [float(got[k]) for k in PLANE_COLUMNS] == [float(x) for x in row[11:]]


def test_a_folder_without_the_table_leaves_the_target_plane_out(tmp_path, capsys):
    study = tmp_path / "study"
    shutil.copytree(STUDY, study)
    for c in study.glob("clone-*"):
        (c / "passages.csv").unlink()
    doc = document(capsys, study, "--no-pictures", "--tables", tmp_path / "tables")
    assert "target_plane" not in doc["study"]
    with open(tmp_path / "tables" / "passages.csv", newline="", encoding="utf-8") as f:
        table = list(csv.DictReader(f))
    assert len(table) == 54 and all(r[k] == "" for r in table for k in PLANE_COLUMNS)


def independent_moid_check():
    """|xi| against the MOID of the evolution line before each passage, less its change to the
    next line, worked out here from the files alone."""
    holds = checked = 0
    for c in clones():
        ev = reader.read_evolution(c / "evolorb.txt")
        for row in clone_rows(c):
            t, xi = float(row[0]), abs(float(row[15])) * EARTH.radius
            before = [k for k in range(len(ev.t)) if ev.t[k] <= round(t, 2)]
            if not before:
                continue
            k = before[-1]
            after = min(k + 1, len(ev.t) - 1)
            checked += 1
            holds += xi >= ev.moid[k] - abs(ev.moid[after] - ev.moid[k])
    return holds, checked


def test_target_plane_counts_points_and_moid_check(tmp_path, capsys):
    doc = document(capsys, STUDY, "--no-pictures")
    tp = doc["study"]["target_plane"]
    rows = [row for c in clones() for row in clone_rows(c)]
    xi = np.array([float(r[15]) for r in rows])
    zeta = np.array([float(r[16]) for r in rows])
    b, b_c = np.array([float(r[14]) for r in rows]), np.array([float(r[17]) for r in rows])
    assert (tp["folders"], tp["passages"], tp["with_plane"]) == (6, 54, 54)
    assert tp["inside_capture"] == int(np.sum(b < b_c)) == 0 and tp["collisions"] == 0
    assert tp["capture_radius"] == float(np.median(b_c))
    holds, checked = independent_moid_check()
    assert (tp["moid_holds"], tp["moid_checked"]) == (holds, checked) == (51, 54)
    # The estimate beside super-sizing: the same passages' mean share, sum of shares / passages.
    expected = doc["study"]["supersizing"]["expected"]
    assert tp["supersizing_fraction"] == pytest.approx(expected / 54, rel=1e-12)
    # The picture draws every passage where the clones' tables put it.
    report = api.load_study([STUDY])
    fig = pic.target_plane(report.study.target_plane, EARTH, [str(tmp_path / "target-plane.png")])
    drawn = [c for c in fig.axes[0].collections if c.get_gid() == "passages"][0].get_offsets()
    assert sorted(map(tuple, np.asarray(drawn))) == sorted(zip(xi, zeta))
    summary = cli_text(capsys, STUDY)
    assert ("  target plane: 0 of 54 passages inside the capture radius b_c = 0 (95 %: 0 to 0.0664, Wilson); "
            "super-sizing's mean share of the same passages 6.79e-05") in summary
    assert "for 51 of 54 passages" in summary


def cli_text(capsys, *args):
    assert cli.main([str(a) for a in args] + ["--no-pictures"]) == 0
    return capsys.readouterr().out


def hand_row(t, b_over_bc, angle, q_r, v_kms):
    """A passages.csv row for the collision fixture's register line (t, q / R, speed): U from the
    energy, U^2 = v_q^2 - 2 GM / q; the capture radius R sqrt(1 + v_esc^2 / U^2); xi and zeta at
    `angle` on the circle of radius b = b_over_bc b_c."""
    u2 = (v_kms * KMS) ** 2 - 2 * EARTH.gm / (q_r * EARTH.radius)
    b_c = math.sqrt(1 + EARTH.v_esc ** 2 / u2)
    b = b_over_bc * b_c
    return [repr(t), "3"] + ["0"] * 9 + [repr(math.sqrt(u2) / KMS), "90", "0", repr(b),
                                          repr(b * math.cos(angle)), repr(b * math.sin(angle)), repr(b_c)]


@pytest.mark.parametrize("last_b, inside", [
    (0.0, 1),              # head on: the asymptote through the planet's centre
    (0.999, 1),            # just inside the capture radius
    (1.001, 0),            # a grazing miss: the register's collision is still counted apart
])
def test_a_head_on_passage_is_inside_the_capture_radius(tmp_path, capsys, last_b, inside):
    study = tmp_path / "study"
    for k in (1, 2):
        shutil.copytree(FIX / "collision", study / f"clone-{k:05d}")
    # The collision fixture's three passages: two misses far out, the hit at 9001.75 yr.
    rows = [hand_row(120.5, 15.0, 0.3, 10.0, 7.0), hand_row(3400.25, 90.0, 2.0, 100.0, 15.0),
            hand_row(9001.75, last_b, 1.0, 0.6, 20.5)]
    with open(study / "clone-00001" / "passages.csv", "w", newline="", encoding="utf-8") as f:
        csv.writer(f, lineterminator="\n").writerows([HEADING] + rows)
    (study / "study-settings.txt").write_text("planet = 3\nclones = 2\ntotal_time = 10000\n")
    tp = document(capsys, study, "--no-pictures")["study"]["target_plane"]
    assert (tp["folders"], tp["with_plane"], tp["inside_capture"], tp["collisions"]) == (1, 3, inside, 1)
    assert tp["fraction_inside"] == inside / 3
    report = api.load_study([study])
    fig = pic.target_plane(report.study.target_plane, EARTH, [str(tmp_path / "target-plane.png")])
    marked = [c for c in fig.axes[1].collections if c.get_gid() == "collisions"][0].get_offsets()
    expected_b = 0.0 if last_b == 0.0 else float(rows[2][14])
    assert np.hypot(*np.asarray(marked)[0]) == pytest.approx(expected_b, abs=1e-12)


def test_the_planets_place_is_the_runs(tmp_path):
    """The Sun-centred radiants take the Sun's longitude from the planet's orbit: its velocity
    from position() agrees with the planet velocity the run wrote for every passage."""
    for c in clones():
        for row in clone_rows(c):
            t = float(row[0])
            v = np.array([float(x) for x in row[8:11]])
            dv = (EARTH.position(t + 1e-4) - EARTH.position(t - 1e-4)) / 2e-4
            assert np.linalg.norm(dv - v) <= 2e-3 * np.linalg.norm(v)
            x, y, _ = EARTH.position(t)
            assert EARTH.sun_longitude(t) == pytest.approx(math.degrees(math.atan2(-y, -x)) % 360, abs=1e-9)
