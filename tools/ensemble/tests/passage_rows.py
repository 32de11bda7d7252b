"""A clone's passages.csv against its register: a row for every encounter line, with the same
time and planet, and the register's rounded q / R, speed and radiant worked out again from the
row's full state; the encounter speed U of the row within what the register's speed and q allow,
and empty target-plane cells for a captured asteroid."""
import csv
import math
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "report"))
from kalventro_report.planets import KMS, PLANETS  # noqa: E402  (the simulator's planet table)

HEADING = ["t (yr)", "planet", "x (AU)", "y (AU)", "z (AU)", "vx (AU/yr)", "vy (AU/yr)", "vz (AU/yr)",
           "planet vx (AU/yr)", "planet vy (AU/yr)", "planet vz (AU/yr)",
           "U (km/s)", "theta (deg)", "phi (deg)", "b (R)", "xi (R)", "zeta (R)", "b_c (R)"]


def read_passages(path):
    with open(path, newline="", encoding="utf-8") as f:
        rows = list(csv.reader(f))
    assert rows and rows[0] == HEADING, rows[:1]
    return rows[1:]


def register_passages(path):
    """(t, q/R, speed, planet, lon, lat) of every encounter line (63 columns) of the register."""
    out = []
    for line in pathlib.Path(path).read_bytes().decode("latin-1").splitlines():
        if len(line) != 63 or line.startswith(" -"):
            continue
        out.append((float(line[0:12]), float(line[12:20]), float(line[27:34]), int(line[34:39]),
                    float(line[39:46]), float(line[46:53])))
    return out


def _apart(a, b):
    d = abs(a - b) % 360.0
    return min(d, 360.0 - d)


def assert_passages_match_register(folder):
    """Checks one clone folder; returns its number of passages."""
    folder = pathlib.Path(folder)
    rows = read_passages(folder / "passages.csv")
    lines = register_passages(folder / "encuentros.txt")
    assert len(rows) == len(lines), (folder, len(rows), len(lines))
    for row, (t, q_r, speed, planet_number, lon, lat) in zip(rows, lines):
        assert len(row) == len(HEADING), row
        assert abs(float(row[0]) - t) <= 0.005 + 1e-9 and int(row[1]) == planet_number, (row[:2], t)
        planet = PLANETS[planet_number]
        gm, radius = planet.gm, planet.radius
        x, y, z, vx, vy, vz = (float(c) for c in row[2:8])
        d = math.sqrt(x * x + y * y + z * z)
        energy = (vx * vx + vy * vy + vz * vz) / 2 - gm / d
        lsq = (y * vz - z * vy) ** 2 + (z * vx - x * vz) ** 2 + (x * vy - y * vx) ** 2
        q = (math.sqrt(gm * gm + 2 * lsq * energy) - gm) / (2 * energy)
        assert abs(q / radius - q_r) <= 0.05 + 1e-9, (row, q / radius, q_r)
        v_q = math.sqrt(2 * (gm / q + energy)) / KMS
        assert abs(min(v_q, 99.99) - speed) <= 0.005 + 1e-9, (row, v_q, speed)
        v = math.sqrt(vx * vx + vy * vy + vz * vz)
        assert _apart(math.degrees(math.atan2(-vy, -vx)), lon) <= 0.05 + 1e-4, (row, lon)
        assert abs(math.degrees(math.asin(-vz / v)) - lat) <= 0.05 + 1e-4, (row, lat)
        if energy <= 0:
            # A planetocentric ellipse (the asteroid captured): no asymptote, no target plane.
            assert row[11:] == [""] * 7, row
            continue
        u = float(row[11])
        if speed < 99.99:
            low = (speed - 0.005) ** 2 - 2 * gm / (max(q_r - 0.05, 1e-300) * radius) / KMS ** 2
            high = (speed + 0.005) ** 2 - 2 * gm / ((q_r + 0.05) * radius) / KMS ** 2
            assert low <= u * u <= high, (row, u, low, high)
        # A passage below the surface lies inside the capture radius, one above it outside.
        b, b_c = float(row[14]), float(row[17])
        assert (b < b_c) == (q < radius), (row, q / radius)
    return len(rows)
