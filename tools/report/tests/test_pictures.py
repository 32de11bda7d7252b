"""The pictures: what each draws against the JSON document it comes with, their file formats and
journal sizes, text of 8 points or more at print size, English throughout, and a population at
zero drawn without a warning."""
import json
import math
import pathlib
import re
import shutil
import struct
import warnings

import numpy as np
import pytest
from matplotlib.text import Text

from kalventro_report import cli, reader
from kalventro_report import pictures as pic
from kalventro_report.api.population import Population, spread
from kalventro_report.planets import PLANETS

HERE = pathlib.Path(__file__).parent
FIX = HERE / "fixtures"
STUDY = FIX / "target-plane"


@pytest.fixture
def drawn(monkeypatch):
    """Every figure the command draws, by picture name (what _save was handed)."""
    figures = {}
    save = pic._save

    def keep(fig, paths):
        figures[pathlib.Path(paths[0]).stem] = fig
        return save(fig, paths)

    monkeypatch.setattr(pic, "_save", keep)
    return figures


def run(capsys, *args):
    try:
        status = cli.main([str(a) for a in args])
    except SystemExit as stop:      # argparse's own refusals
        status = stop.code
    out, err = capsys.readouterr()
    return status, out, err


def mixed_study(tmp_path):
    """Two clones that hit the planet, two that stay (the report's fixtures) and the real study's
    six: every picture of a study has something to draw."""
    study = tmp_path / "mixed"
    for k, src in enumerate([FIX / "collision"] * 2 + [FIX / "quiet"] * 2 + sorted(STUDY.glob("clone-*")), start=1):
        shutil.copytree(src, study / f"clone-{k:05d}")
    (study / "study-settings.txt").write_text("planet = 3\nclones = 10\ntotal_time = 10000\n")
    return study


def gid(fig, name):
    found = [a for ax in fig.axes for a in ax.get_children() if getattr(a, "get_gid", lambda: None)() == name]
    assert found, name
    return found


def test_each_pictures_data_is_the_jsons(tmp_path, capsys, drawn):
    study = mixed_study(tmp_path)
    status, out, err = run(capsys, study, "--json", f"--out={tmp_path / 'pics'}")
    assert status == 0, err
    st = json.loads(out)["study"]
    # Encounter speeds: the bars are the JSON's counts over its edges.
    bars = gid(drawn["encounter-speeds"], "counts")[0]
    values, edges, _ = bars.get_data()
    assert values.tolist() == st["encounter_speeds"]["counts"] and edges.tolist() == st["encounter_speeds"]["edges"]
    # q / R_H: the cumulative share at each edge.
    line = gid(drawn["q-over-hill"], "cumulative")[0]
    counts = np.array(st["q_over_hill"]["counts"])
    assert line.get_xdata().tolist() == st["q_over_hill"]["edges"]
    assert np.allclose(line.get_ydata(), np.concatenate([[0], np.cumsum(counts) / counts.sum()]), rtol=0, atol=1e-15)
    # Radiants: each cell's share over its solid angle, from the JSON's Sun-centred weights.
    sky = st["radiants_from_sun"]
    mesh = gid(drawn["radiants"], "radiants")[0]
    lon, lat = np.radians(sky["lon_edges"]), np.radians(sky["lat_edges"])
    solid = np.outer(np.diff(np.sin(lat)), np.diff(lon))
    assert np.allclose(np.ma.filled(mesh.get_array(), 0).reshape(solid.shape), np.array(sky["weights"]) / solid)
    # Removals: each outcome's count at the end is the JSON's clones of that outcome.
    for kind in ("collided", "sun", "ejected"):
        n = sum(1 for c in st["clones"] if c["outcome"] == kind)
        steps = [a for a in drawn["removals"].axes[0].lines if a.get_gid() == kind]
        assert (steps[0].get_ydata()[-1] if steps else 0) == n
    assert sum(1 for c in st["clones"] if c["outcome"] == "collided") == 2
    # Target plane: one point for each passage with a target plane, the disc at the JSON's radius.
    tp = st["target_plane"]
    points = gid(drawn["target-plane"], "passages")[0].get_offsets()
    assert len(points) == tp["with_plane"] == 54 and tp["folders"] == 6
    discs = [p for p in drawn["target-plane"].axes[0].patches if p.get_label().startswith("capture disc")]
    assert discs[0].get_radius() == tp["capture_radius"]



def test_the_other_pictures_data_is_the_jsons_too(tmp_path, capsys, drawn):
    """The pictures that came before the target plane: the rates in time, the survival curve, the
    impact-parameter check, the impact speeds' median and the orbit-evolution median are the
    JSON's values, or follow from the clones' files as the JSON's estimates do."""
    study = mixed_study(tmp_path)
    status, out, err = run(capsys, study, "--json", f"--out={tmp_path / 'pics'}")
    assert status == 0, err
    st = json.loads(out)["study"]

    def values(x):
        return np.array([np.nan if v is None else v for v in x], dtype=float)

    # Rates in time: each panel's steps are the JSON's bins (the last repeated to close the step).
    bins = st["rates_in_time"]
    for name in ("passage_rate", "collision_rate", "moid_below_hill"):
        line = gid(drawn["rates-in-time"], name)[0]
        assert np.array_equal(line.get_xdata(), np.asarray(bins["edges"]) / 1e3)
        y = values(bins[name])
        assert np.array_equal(line.get_ydata(), np.append(y, y[-1:]), equal_nan=True), name
    # Survival: the Kaplan-Meier steps, from 1 at 0 to the study's end.
    km = st["survival"]
    line = gid(drawn["survival"], "kaplan-meier")[0]
    assert np.array_equal(line.get_xdata(), np.concatenate([[0.0], km["times"], [km["tau"]]]) / 1e3)
    assert np.array_equal(line.get_ydata(), np.concatenate([[1.0], km["s"], [km["s"][-1]]]))
    # Impact-parameter check: the curve drawn has the JSON's passages, and its largest distance
    # from the uniform line is the JSON's Kolmogorov-Smirnov D.
    ecdf = gid(drawn["impact-check"], "passages")[0]
    x = np.asarray(ecdf.get_xdata())[1:-1]
    n = st["self_check"]["n"]
    assert len(x) == n
    k = np.arange(1, n + 1)
    assert np.isclose(max(np.max(k / n - x), np.max(x - (k - 1) / n)), st["self_check"]["ks_statistic"],
                      rtol=0, atol=1e-12)
    # Impact speeds: the weighted median line sits in the JSON's median bin.
    median = gid(drawn["impact-speeds"], "median")[0].get_xdata()[0]
    edges, weights = np.asarray(st["impact_speeds"]["edges"]), np.asarray(st["impact_speeds"]["weights"])
    share = np.cumsum(weights) / np.sum(weights)
    k = int(np.searchsorted(share, 0.5))
    assert edges[k] <= median <= edges[k + 1], (median, edges[k], edges[k + 1])
    # Orbit evolution: the median a over the clones alive (three at least) at each output time,
    # from their own evolorb.txt (a study keeps the clones' series in single precision).
    series = [reader.read_evolution(f / "evolorb.txt") for f in sorted(study.glob("clone-*"))]
    times = np.unique(np.concatenate([np.asarray(ev.t) for ev in series]))
    grid = np.full((len(series), len(times)), np.nan)
    for row, ev in enumerate(series):
        grid[row, np.searchsorted(times, ev.t)] = ev.a
    alive = np.sum(~np.isnan(grid), axis=0) >= 3
    line = [a for a in gid(drawn["orbit-evolution"], "median") if a.axes is drawn["orbit-evolution"].axes[0]][0]
    assert np.array_equal(line.get_xdata(), times[alive] / 1e3)
    assert np.allclose(line.get_ydata(), np.nanmedian(grid[:, alive], axis=0), rtol=1e-6, atol=0)

def make_population(tmp_path, kinds):
    out = tmp_path / "population"
    for k, kind in enumerate(kinds, start=1):
        shutil.copytree(FIX / kind, out / f"clone-{k:05d}")
    (out / "study-settings.txt").write_text(f"planet = 3\nclones = {len(kinds)}\ntotal_time = 10000\npopulation = true\n")
    return out


def test_a_populations_pictures_are_its_objects(tmp_path, capsys, drawn):
    folder = make_population(tmp_path, ["collision", "quiet", "quiet", "collision", "quiet"])
    status, out, err = run(capsys, folder, "--json", f"--out={tmp_path / 'pics'}")
    assert status == 0, err
    doc = json.loads(out)
    pop = doc["study"]["population"]
    # No band over different objects: the objects' starting orbits instead.
    assert "orbit-evolution" not in drawn and "population-orbits.png" in doc["pictures"]
    fig = drawn["population-orbits"]
    header = [f["runs"][-1]["header"] for f in doc["folders"]]
    rates = [o["supersizing"] for o in pop["by_object"]]
    shown = np.concatenate([np.asarray(a.get_offsets()) for a in gid(fig, "e zero") + gid(fig, "e positive")])
    assert sorted(map(tuple, shown)) == sorted((h["a"], h["e"]) for h in header)
    assert len(gid(fig, "e positive")[0].get_offsets()) == sum(1 for r in rates if r > 0) == 2
    # The zeros stand apart: the strip's bar is the JSON's count of objects at 0.
    bars = gid(drawn["population-probability"], "zeros 0")[0]
    assert bars.get_height() == pop["supersizing"]["zeros"] == 3


def test_a_population_all_at_zero_draws_without_a_warning(tmp_path, capsys):
    zero = spread([0.0, 0.0, 0.0, 0.0])
    pop = Population(objects=4, levels=[0.05, 0.25, 0.5, 0.75, 0.95], resamples=10, seed=1, supersizing=zero,
                     opik_start=zero, by_object=[])
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        fig = pic.population_probability(pop, PLANETS[3], [str(tmp_path / "p.png")])
    assert capsys.readouterr().err == ""
    assert [b.get_height() for b in (gid(fig, "zeros 0")[0], gid(fig, "zero share 0")[0])] == [4, 1.0]
    # And through the command, a population of objects that never came near: nothing on standard error.
    status, _, err = run(capsys, make_population(tmp_path, ["quiet"] * 3), f"--out={tmp_path / 'pics'}")
    assert status == 0 and err == ""


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    return struct.unpack(">II", head[16:24])


@pytest.mark.parametrize("options, kinds, width_in", [
    (["--format", "pdf", "--style", "single"], ["pdf"], 3.5),
    (["--format", "png,pdf", "--style", "double"], ["png", "pdf"], 7.0),
    (["--svg"], ["png", "svg"], None),                       # the old option: SVG beside PNG
    (["--format", "svg", "--svg"], ["svg"], None),           # each kind once
])
def test_formats_and_journal_widths(tmp_path, capsys, options, kinds, width_in):
    out = tmp_path / "pics"
    status, text, err = run(capsys, STUDY, f"--out={out}", *options)
    assert status == 0, err
    names = sorted(p.name for p in out.iterdir())
    pictures = sorted({pathlib.Path(n).stem for n in names})
    assert names == sorted(f"{p}.{k}" for p in pictures for k in kinds) and "target-plane" in pictures
    for p in pictures:
        if "pdf" in kinds:
            data = (out / f"{p}.pdf").read_bytes()
            assert data.startswith(b"%PDF")
            assert b"CreationDate" not in data
            box = re.search(rb"/MediaBox \[ 0 0 ([\d.]+) ([\d.]+) \]", data)
            assert float(box.group(1)) == pytest.approx(72 * width_in)
        if "png" in kinds and width_in is not None:
            assert png_size(out / f"{p}.png")[0] == round(width_in * pic.DPI)
        if "svg" in kinds:
            assert (out / f"{p}.svg").read_bytes().lstrip().startswith(b"<?xml")


@pytest.mark.parametrize("option, message", [
    (["--format", "jpeg"], "--format jpeg: jpeg is not one of png, pdf, svg"),
    (["--format", "png,"], "an empty name is not one of"),
    (["--style", "triple"], "invalid choice: 'triple'"),
])
def test_a_bad_format_or_style_is_one_line(tmp_path, capsys, option, message):
    status, out, err = run(capsys, STUDY, f"--out={tmp_path / 'pics'}", *option)
    assert status == 2 and message in err and len(err.splitlines()) == 1
    assert not (tmp_path / "pics").exists()


@pytest.mark.parametrize("style", ["single", "double", None])
def test_text_is_english_and_large_enough_at_print_size(tmp_path, capsys, drawn, style):
    study = mixed_study(tmp_path)
    status, _, err = run(capsys, study, f"--out={tmp_path / 'pics'}", *(["--style", style] if style else []))
    assert status == 0, err
    assert {"target-plane", "removals", "radiants", "q-over-hill", "encounter-speeds"} <= set(drawn)
    spanish = re.compile(r"Tierra|Mercurio|Marte|Saturno|Urano|Neptuno|años")
    for name, fig in drawn.items():
        if style is not None:
            assert fig.get_figwidth() == pic.STYLES[style], name
        for t in fig.findobj(Text):
            if t.get_visible() and t.get_text().strip():
                assert t.get_fontsize() >= pic.SMALLEST_TEXT, (name, t.get_text())
                assert not spanish.search(t.get_text()), (name, t.get_text())
        if style == "single":
            # Nothing drawn sticks out of a column's width (the box of all that is drawn, inches).
            box = fig.get_tightbbox(fig.canvas.get_renderer())
            assert box.x0 >= -0.01 and box.x1 <= fig.get_figwidth() + 0.01, (name, box)


def test_the_radiants_are_from_the_sun(tmp_path, capsys):
    """The Sun-centred longitudes turn the absolute ones by the Sun's longitude at each passage:
    the collision fixture's three passages (register times, radiant longitude and latitude) fill
    the cells of lambda - lambda_sun their times give, and hold the whole share."""
    study = tmp_path / "two"
    shutil.copytree(FIX / "collision", study / "clone-00001")
    shutil.copytree(FIX / "collision", study / "clone-00002")
    status, out, err = run(capsys, study, "--json", "--no-pictures")
    assert status == 0, err
    st = json.loads(out)["study"]
    sun = np.array(st["radiants_from_sun"]["weights"])
    assert sun.sum() == pytest.approx(1.0)
    cells = set()
    for t, lon, lat in ((120.5, 20.0, 10.0), (3400.25, 120.0, -5.3), (9001.75, 200.0, 30.0)):
        d = (lon - PLANETS[3].sun_longitude(t) + 180) % 360 - 180
        cells.add((int((lat + 90) // 10), int((d + 180) // 10)))
    assert set(zip(*np.nonzero(sun))) == cells
