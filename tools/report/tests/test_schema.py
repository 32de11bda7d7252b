"""The --json document against docs/report-schema.json, the layout docs/report-json.md describes
and the ensemble's summary reads: every property present, none other, each of its type."""
import json
import pathlib
import shutil

import pytest

from kalventro_report import cli

HERE = pathlib.Path(__file__).parent
SCHEMA = json.loads((HERE.parents[2] / "docs" / "report-schema.json").read_text())
FIX = HERE / "fixtures"
TYPES = {"object": dict, "array": list, "string": str, "boolean": bool, "integer": int, "number": (int, float),
         "null": type(None)}


def errors(value, schema, where="$"):
    """What in `value` breaks `schema` (the subset of JSON Schema the document's schema uses)."""
    if "$ref" in schema:
        target = SCHEMA["$defs"][schema["$ref"].split("/")[-1]]
        if value is None and schema.get("nullable"):
            return []
        return errors(value, target, where)
    if value is None and schema.get("nullable"):
        return []
    found = []
    if "enum" in schema and value not in schema["enum"]:
        return [f"{where}: {value!r} not one of {schema['enum']}"]
    kinds = schema.get("type")
    if kinds:
        kinds = [kinds] if isinstance(kinds, str) else kinds
        ok = any(isinstance(value, TYPES[k]) and not (k in ("integer", "number") and isinstance(value, bool))
                 for k in kinds)
        if not ok:
            return [f"{where}: {type(value).__name__} is not {kinds}"]
    if isinstance(value, dict) and "properties" in schema:
        props = schema["properties"]
        found += [f"{where}: missing {k}" for k, sub in props.items() if k not in value and not sub.get("optional")]
        found += [f"{where}: unexpected {k}" for k in value if k not in props]
        for k, sub in props.items():
            if k in value:
                found += errors(value[k], sub, f"{where}.{k}")
    if isinstance(value, dict) and "values" in schema:
        for k, v in value.items():
            found += errors(v, schema["values"], f"{where}.{k}")
    if isinstance(value, list):
        if len(value) < schema.get("minItems", 0):
            found.append(f"{where}: {len(value)} items, fewer than {schema['minItems']}")
        if len(value) > schema.get("maxItems", len(value)):
            found.append(f"{where}: {len(value)} items, more than {schema['maxItems']}")
        for k, v in enumerate(value):
            found += errors(v, schema.get("items", {}), f"{where}[{k}]")
    return found


def document(capsys, *args):
    assert cli.main(["--json", *map(str, args)]) == 0
    return json.loads(capsys.readouterr().out)


@pytest.mark.parametrize("names", [["collision"], ["quiet"], ["several"], ["collision", "quiet", "several"]])
def test_document_matches_the_schema(tmp_path, capsys, names):
    for name in names:
        shutil.copytree(FIX / name, tmp_path / name)
    doc = document(capsys, "--out", tmp_path / "pics", *[tmp_path / n for n in names])
    assert errors(doc, SCHEMA) == []
    assert doc["schema_version"] == 3 and doc["picture_folder"] == str(tmp_path / "pics")
    assert list(doc)[0] == "answer" and doc["provenance"]["command"][0] == "kalventro-report"


def population_study(tmp_path, names=("collision", "quiet", "several")):
    """A population study of the fixtures, one clone an object, each with its designation."""
    out = tmp_path / "population"
    for k, name in enumerate(names, start=1):
        clone = out / f"clone-{k:05d}"
        shutil.copytree(FIX / name, clone)
        (clone / "designation.txt").write_text(f"({k}) Object {name}\n")
    (out / "study-settings.txt").write_text(f"planet = 3\nclones = {len(names)}\npopulation = true\n")
    return out


def test_a_population_document_matches_the_schema(tmp_path, capsys):
    """A catalogue population's document: the optional keys are there (a designation for each
    folder and clone row, the study's population), and of their layout."""
    doc = document(capsys, "--no-pictures", "--total-time=10000", "--", population_study(tmp_path))
    assert errors(doc, SCHEMA) == []
    assert [f["designation"] for f in doc["folders"]] == ["(1) Object collision", "(2) Object quiet",
                                                          "(3) Object several"]
    assert all("designation" in c for c in doc["study"]["clones"])
    assert len(doc["study"]["population"]["by_object"]) == 3
    doc["study"]["population"]["levels"].pop()
    del doc["study"]["population"]["supersizing"]["mean"]
    found = errors(doc, SCHEMA)
    assert "$.study.population.levels: 4 items, fewer than 5" in found
    assert "$.study.population.supersizing: missing mean" in found


def test_the_check_itself_catches_drift(capsys):
    doc = document(capsys, "--no-pictures", FIX / "collision")
    doc["study"]["supersizing"]["new_key"] = 1
    del doc["folders"][0]["this_run"]["opik"]
    doc["folders"][0]["runs"][0]["outcome"] = "vanished"
    doc["study"]["outcomes"][0]["wilson95"].append(0.5)
    doc["study"]["survival"]["rmst_ci"].pop()
    doc["study"]["rates_in_time"]["edges"].pop()
    doc["study"]["radiants"]["weights"][3].append(0.0)
    found = errors(doc, SCHEMA)
    assert any("unexpected new_key" in e for e in found) and any("missing opik" in e for e in found)
    assert any("vanished" in e for e in found)
    assert "$.study.outcomes[0].wilson95: 3 items, more than 2" in found
    assert "$.study.survival.rmst_ci: 1 items, fewer than 2" in found
    assert "$.study.rates_in_time.edges: 40 items, fewer than 41" in found
    assert "$.study.radiants.weights[3]: 25 items, more than 24" in found


# What the schema may say: JSON Schema's own keywords (lengths by minItems / maxItems, as a
# reader of the schema with a standard validator expects), and the two of this document's
# convention that the check above reads ("nullable", "values", "optional"), and annotations.
KEYWORDS = {"title", "comment", "type", "properties", "items", "$ref", "$defs", "enum", "minItems", "maxItems",
            "nullable", "values", "optional"}


def keywords(schema):
    if isinstance(schema, dict):
        for k, v in schema.items():
            yield k
            if k in ("properties", "$defs"):
                for sub in v.values():
                    yield from keywords(sub)
            elif isinstance(v, dict):
                yield from keywords(v)


def test_the_schema_states_lengths_with_json_schema_keywords():
    """Before: "length": 2, which no JSON Schema validator knows (so a 3-item interval passed
    one). Every keyword is a known one, and every fixed-length array of the document states its
    length: the intervals 2, the time and speed bins 40 (41 edges), the radiants 12 x 24."""
    assert set(keywords(SCHEMA)) <= KEYWORDS, set(keywords(SCHEMA)) - KEYWORDS
    defs = SCHEMA["$defs"]
    assert (defs["range"]["minItems"], defs["range"]["maxItems"]) == (2, 2)
    assert (defs["bins"]["minItems"], defs["bins"]["maxItems"], defs["bin_edges"]["maxItems"]) == (40, 40, 41)
    rad = defs["study"]["properties"]["radiants"]["properties"]["weights"]
    assert (rad["minItems"], rad["maxItems"], rad["items"]["minItems"], rad["items"]["maxItems"]) == (12, 12, 24, 24)
