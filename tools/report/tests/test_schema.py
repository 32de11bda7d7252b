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
        found += [f"{where}: missing {k}" for k in props if k not in value]
        found += [f"{where}: unexpected {k}" for k in value if k not in props]
        for k, sub in props.items():
            if k in value:
                found += errors(value[k], sub, f"{where}.{k}")
    if isinstance(value, dict) and "values" in schema:
        for k, v in value.items():
            found += errors(v, schema["values"], f"{where}.{k}")
    if isinstance(value, list):
        if "length" in schema and len(value) != schema["length"]:
            found.append(f"{where}: {len(value)} items, not {schema['length']}")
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
    assert doc["schema_version"] == 1 and doc["picture_folder"] == str(tmp_path / "pics")


def test_the_check_itself_catches_drift(capsys):
    doc = document(capsys, "--no-pictures", FIX / "collision")
    doc["study"]["supersizing"]["new_key"] = 1
    del doc["folders"][0]["this_run"]["opik"]
    doc["folders"][0]["runs"][0]["outcome"] = "vanished"
    found = errors(doc, SCHEMA)
    assert any("unexpected new_key" in e for e in found) and any("missing opik" in e for e in found)
    assert any("vanished" in e for e in found)
