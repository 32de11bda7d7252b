"""The report's planet table is the simulator's: every value read from the C++ sources
(src/core/planets.hpp and src/core/constants.hpp) and compared with the Python one, so that a
change on either side without the other fails here. So are the other values copied from the
simulator: the Hill exponents the report keeps beside its own, the register's precision the
estimates allow for, and the run settings bench/run has as its own table."""
import os
import re

from kalventro_report import estimates, planets

ROOT = os.path.join(os.path.dirname(__file__), "..", "..", "..")


def source(name, folder="src/core"):
    with open(os.path.join(ROOT, folder, name)) as f:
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
        assert (p.a, p.e, p.i, p.node, p.argper, p.mean_anomaly, p.mass, p.radius_km) == \
            (a, e, i, node, argper, mean, mass, radius), p.name
        step, dtsal, tfin, _samples = setting
        assert (p.step, p.output_interval, p.total_time) == (step, dtsal, tfin), p.name
        assert p.name == name.strip()


def test_constants_match_the_simulators():
    text = source("constants.hpp")
    assert planets.GM_SUN == constant(text, "kSunGm")
    assert planets.KMS == constant(text, "kKmPerSecond")
    assert planets.AU_PER_KM == constant(text, "kAuPerKm")


def test_hill_exponents_are_the_simulators():
    """The simulator's two Hill exponents, which the report keeps beside its own exact third
    (planets.py says why): the planet table's Hill radius, that of the watch radius, and the
    Hill factor of the encounter test. The report's differs from each by less than 1e-5."""
    text = source("thresholds.hpp")
    watch = constant(text, "kWatchHillExponent")
    encounter = constant(text, "kEncounterHillExponent")
    assert (planets.SIM_WATCH_HILL_EXPONENT, planets.SIM_ENCOUNTER_HILL_EXPONENT) == (watch, encounter)
    assert planets.HILL_EXPONENT == 1.0 / 3.0
    for exponent in (watch, encounter):
        assert abs(planets.HILL_EXPONENT - exponent) < 1e-5


def register_field(name):
    """(kind, width, decimals) of the encounter line's field that holds the passage record's
    `name`: the items register.cpp writes, in order, against the fields of kEncounterTemplate."""
    template = re.search(r'kEncounterTemplate\s*=\s*"\(([^"]*)\)"', source("register.hpp", "src/textio")).group(1)
    fields = []
    for field in template.split(","):
        count, kind, width, decimals = re.fullmatch(r"(\d*)([FI])(\d+)(?:\.(\d+))?", field).groups()
        fields += [(kind, int(width), int(decimals or 0))] * int(count or 1)
    text = source("register.cpp", "src/textio")
    body = text[text.index("void EncounterRegister::passage("):]
    items = re.search(r"write_fixed\(file, kEncounterTemplate,\s*\{([^}]*)\}", body).group(1)
    names = [item.strip() for item in items.split(",")]
    assert len(names) == len(fields)
    return fields[names.index(f"r.{name}")]


def test_register_precision_the_estimates_allow_for_is_the_simulators():
    """q / R is printed with one decimal: a printed value is good to half of it, ZERO_Q_R. The
    speed is clamped at the encounter routine's limit and printed with two decimals: the clamp
    as the register shows it is SPEED_CLAMP."""
    kind, _, decimals = register_field("q_over_r")
    assert kind == "F" and estimates.ZERO_Q_R == 0.5 / 10 ** decimals
    kind, _, decimals = register_field("speed")
    limit = constant(source("encounter.cpp", "src/step"), "kSpeedLimit")
    assert kind == "F" and estimates.SPEED_CLAMP == round(limit, decimals)
    assert f"{limit:.{decimals}f}" == f"{estimates.SPEED_CLAMP:.{decimals}f}"


def test_bench_run_copies_the_planet_settings():
    """bench/run's own table of each planet's step, output interval and total time (index 0
    unused, as in the C++ table) is the simulator's."""
    text = source("run", "bench")
    settings = table(source("planets.hpp"), "kPlanetSettings")
    for column, name in enumerate(("steps_of", "dtsal_of", "tfin_of")):
        values = [float(v) for v in re.search(name + r"=\(([^)]*)\)", text).group(1).split()]
        assert values[0] == 0 and len(values) == len(settings) + 1 == 9, name
        assert values[1:] == [row[column] for row in settings], name
