"""A study among several planets: each passage is its planet's (the register's planet column),
a collision with another planet is that planet's, the life ends at any of them, and the model
line names the bodies; a study of its planet alone (no planets line in its record) reads as it
always did. The figures checked come from counting the fixture's lines by hand."""
import json
import shutil
import pathlib

import pytest

from kalventro_report import api, estimates as est, reader, text
from kalventro_report.planets import PLANETS

FIX = pathlib.Path(__file__).parent / "fixtures"


def with_planets(folder, planets):
    """The collision fixture's register with its three passages given to the planets named."""
    path = folder / "encuentros.txt"
    lines = path.read_text(encoding="latin-1").splitlines(keepends=True)
    passages = [k for k, line in enumerate(lines) if line[34:39].strip() == "3" and len(line) > 60]
    assert len(passages) == len(planets) == 3
    for k, n in zip(passages, planets):
        lines[k] = lines[k][:34] + f"{n:5d}" + lines[k][39:]
    path.write_text("".join(lines), encoding="latin-1")


def study(tmp_path, clones, record_planets):
    out = tmp_path / "study"
    for k, planets in enumerate(clones, start=1):
        folder = out / f"clone-{k:05d}"
        shutil.copytree(FIX / "collision", folder)
        with_planets(folder, planets)
    record = f"planet = 3\nclones = {len(clones)}\n" + (f"planets = {record_planets}\n" if record_planets else "")
    (out / "study-settings.txt").write_text(record)
    return out


def test_passages_collisions_and_lives_per_planet(tmp_path):
    # Clone 1 hits the Earth after two Earth passages; clones 2 and 3 pass the Earth once, then
    # Venus, and hit Venus.
    clones = [(3, 3, 3), (3, 2, 2), (3, 2, 2)]
    report = api.load_study([study(tmp_path, clones, "2,3,4")], jobs=1)
    st = report.study
    rows = {(o.kind, o.planet): o.count for o in st.outcomes}
    assert rows == {("survived", None): 0, ("collided", "Tierra"): 1, ("collided", "Venus"): 2,
                    ("collided", "Marte"): 0, ("sun", None): 0, ("ejected", None): 0}
    # The Earth's own direct count holds its collision alone; the lives end at every collision.
    assert (st.direct.collisions, st.direct.clones) == (1, 3)
    assert report.answer.life.removed == 3 and report.answer.life.median == 9001.75
    figures = {p.planet: p for p in st.by_planet}
    assert [p.planet for p in st.by_planet] == ["Tierra", "Venus", "Marte"]
    assert {name: p.passages for name, p in figures.items()} == {"Tierra": 5, "Venus": 4, "Marte": 0}
    assert {name: p.collided for name, p in figures.items()} == {"Tierra": 1, "Venus": 2, "Marte": 0}
    # Venus's passages are counted in Venus's radii and against its Hill radius: its expected
    # collisions are its shares, not the Earth's for the same lines.
    clone = tmp_path / "study" / "clone-00002"
    passages = reader.parse_register((clone / "encuentros.txt").read_text(encoding="latin-1")).runs[-1].passages
    q = reader.parse_ovalis_lines((clone / "ovalis.in").read_text().splitlines()).q_r
    venus = passages.planet == 2
    shares = est.collision_shares(passages[venus], PLANETS[2], q[venus])
    assert figures["Venus"].expected == pytest.approx(2 * float(shares.sum()), rel=1e-12)
    earth = est.collision_shares(passages[venus], PLANETS[3], q[venus])
    assert float(shares.sum()) != pytest.approx(float(earth.sum()), rel=1e-3)
    assert figures["Tierra"].expected == st.supersizing.expected and st.supersizing.passages == 5
    assert figures["Venus"].rate == pytest.approx(figures["Venus"].expected / st.supersizing.span, rel=1e-15)

    lines = text.study_summary(report)
    assert "  collided with Venus          2 of 3 = 0.6667 (95 %: 0.2077 to 0.9385)" in lines
    assert any(line.startswith("  Venus          4 passages inside R_H, ") and line.endswith("collided 2 of 3")
               for line in lines), lines
    model = report.answer.model.line
    assert model.startswith("Sun + Venus + Tierra + Marte + massless asteroid; ") and model.endswith("step 0.01 yr")
    document = json.loads(json.dumps(report.to_dict()))
    assert document["study"]["planets_present"] == ["Venus", "Tierra", "Marte"]
    assert document["folders"][1]["this_run"]["collided_with"] == "Venus"


@pytest.mark.parametrize("record_planets", [None, "3"])
def test_a_study_of_its_planet_alone_reads_as_it_always_did(tmp_path, record_planets):
    report = api.load_study([study(tmp_path, [(3, 3, 3)] * 2, record_planets)], jobs=1)
    st = report.study
    assert st.by_planet is None and st.planets_present is None
    assert [o.kind for o in st.outcomes] == ["survived", "collided", "sun", "ejected"]
    assert report.answer.model.line.startswith("Sun + Tierra + massless asteroid; no other planet")
    document = report.to_dict()
    assert "by_planet" not in document["study"] and "planets_present" not in document["study"]
    assert all("collided_with" not in f["this_run"] for f in document["folders"])
    assert "  collided with the planet     2 of 2 = 1.0000 (95 %: 0.3424 to 1.0000)" in text.study_summary(report)


def test_two_studies_among_planets_compare_the_planets_own_passages_at_their_step(tmp_path):
    from kalventro_report import compare

    clones = [(3, 3, 3), (3, 2, 2), (3, 2, 2)]
    a = study(tmp_path / "a", clones, "2,3,4")
    b = study(tmp_path / "b", clones, "2,3,4")
    for folder in (a, b):
        (folder / "study-settings.txt").write_text((folder / "study-settings.txt").read_text() + "total_time = 10000\n")
    c = compare.compare_studies(str(a), str(b), jobs=1)
    # Venus's 0.01 yr, the smallest step present; the Earth's five passages of the three clones.
    assert (c.a.step, c.b.step) == (0.01, 0.01)
    assert (c.q_over_hill.a_passages, c.q_over_hill.b_passages) == (5, 5)
