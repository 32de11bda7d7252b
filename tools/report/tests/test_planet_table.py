"""The report's planet table is the simulator's: every value read from the C++ sources
(src/core/planets.hpp and src/core/constants.hpp) and compared with the Python one, so that a
change on either side without the other fails here."""
import os
import re

from kalventro_report import planets

CORE = os.path.join(os.path.dirname(__file__), "..", "..", "..", "src", "core")


def source(name):
    with open(os.path.join(CORE, name)) as f:
        return f.read()


def table(text, name):
    """The rows of a C++ table `name = {{ {}, {..}, ... }}`, row 0 (empty) left out."""
    body = text[text.index(name):]
    body = body[body.index("{{") + 2:body.index("}};")]
    rows = re.findall(r"\{([^{}]*)\}", body)
    return [[float(v) for v in row.split(",")] for row in rows if row.strip()]


def constant(text, name):
    return float(re.search(name + r"\s*=\s*([-+0-9.eE]+);", text).group(1))


def test_planet_rows_settings_and_names_match_the_simulators():
    text = source("planets.hpp")
    rows = table(text, "kPlanets")
    settings = table(text, "kPlanetSettings")
    names = re.findall(r'"([A-Za-z ]*)"', text[text.index("kPlanetNames"):])[1:9]
    assert len(rows) == len(settings) == len(names) == len(planets.PLANETS) == 8
    for number, (row, setting, name) in enumerate(zip(rows, settings, names), start=1):
        p = planets.PLANETS[number]
        a, e, i, node, argper, mean, mass, radius = row
        assert (p.a, p.e, p.i, p.node, p.argper, p.mean_anom, p.mass, p.radius_km) == \
            (a, e, i, node, argper, mean, mass, radius), p.name
        step, dtsal, tfin, _samples = setting
        assert (p.step, p.dtsal, p.tfin) == (step, dtsal, tfin), p.name
        assert p.name == name.strip()


def test_constants_match_the_simulators():
    text = source("constants.hpp")
    assert planets.GM_SUN == constant(text, "kSunGm")
    assert planets.KMS == constant(text, "kKmPerSecond")
    assert planets.AU_PER_KM == constant(text, "kAuPerKm")
