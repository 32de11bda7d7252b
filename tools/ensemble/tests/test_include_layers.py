"""The ensemble's units stand in layers, and no include runs back up: each source of
tools/ensemble includes only the headers of units below its own (or its own unit's). A new
source must be given its layer here, so that where it stands is a decision, not an accident.

Run by CTest (ensemble_include_layers)."""
import pathlib
import re

import pytest

HERE = pathlib.Path(__file__).resolve().parent
SOURCES = HERE.parent

# Lowest first. A unit is a source's stem; the catalogue's readers are one unit.
LAYERS = [
    ["texts", "clone_numbers", "files", "stop", "settings_depth"],
    ["checkpoint_file", "report_tool", "catalogue_readers"],
    ["catalogue_study"],
    ["study"],
    ["clones", "summary"],
    ["study_folder", "schedule"],
    ["main"],
]
READERS = {"catalogue", "catalogue_formats", "catalogue_rows", "catalogue_mpc", "catalogue_csv",
           "catalogue_sbdb_json"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"/]+)\.hpp"', re.M)


def unit_of(stem):
    return "catalogue_readers" if stem in READERS else stem


def layer_of(unit):
    for k, units in enumerate(LAYERS):
        if unit in units:
            return k
    return None


def upward_includes(name, text):
    """The includes of source `name` (its text) that run up or sideways to another unit of
    the same layer, as 'a.cpp -> b.hpp'; units without a layer too."""
    unit = unit_of(pathlib.Path(name).stem)
    mine = layer_of(unit)
    if mine is None:
        return [f"{name}: no layer (give its unit one in LAYERS)"]
    wrong = []
    for header in INCLUDE.findall(text):
        theirs_unit = unit_of(header)
        theirs = layer_of(theirs_unit)
        if theirs_unit == unit or not (SOURCES / f"{header}.hpp").exists():
            continue  # its own unit's, or a header another target makes (kalventro_version.hpp)
        if theirs is None or theirs >= mine:
            wrong.append(f"{name} -> {header}.hpp")
    return wrong


def test_no_include_of_the_ensemble_runs_back_up():
    sources = sorted(p for p in SOURCES.iterdir() if p.suffix in (".cpp", ".hpp"))
    assert len(sources) > 20
    wrong = [w for p in sources for w in upward_includes(p.name, p.read_text())]
    assert wrong == []


@pytest.mark.parametrize("name,text,wrong", [
    # The catalogue's readers know no study and no clone.
    ("catalogue_mpc.cpp", '#include "catalogue_formats.hpp"\n#include "study.hpp"\n',
     ["catalogue_mpc.cpp -> study.hpp"]),
    ("catalogue_study.hpp", '#include "catalogue.hpp"\n#include "clones.hpp"\n', ["catalogue_study.hpp -> clones.hpp"]),
    # Sideways within a layer is up too; one's own unit is not.
    ("clones.cpp", '#include "clones.hpp"\n#include "summary.hpp"\n', ["clones.cpp -> summary.hpp"]),
    ("study_folder.cpp", '#include "study_folder.hpp"\n#include "clones.hpp"\n#include "files.hpp"\n', []),
    # A header of another program's (run/, core/) is not the ensemble's to place.
    ("study.cpp", '#include "run/simulation.hpp"\n', []),
    ("new_unit.cpp", '#include "files.hpp"\n', ["new_unit.cpp: no layer (give its unit one in LAYERS)"]),
])
def test_an_include_up_is_found(name, text, wrong):
    assert upward_includes(name, text) == wrong
