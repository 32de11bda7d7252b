"""The JSON document: its schema version (docs/report-json.md, docs/report-schema.json describe
the layout), and to_dict() on the result dataclasses, which leaves out their private fields."""
from __future__ import annotations

import dataclasses
import math
from dataclasses import field
from typing import Dict, List, TypeVar, Union

import numpy as np

SCHEMA_VERSION = 3

# A value of the JSON document: what json.dumps writes and json.loads gives back.
JsonValue = Union[None, bool, int, float, str, List["JsonValue"], Dict[str, "JsonValue"]]
JsonObject = Dict[str, JsonValue]

# The metadata of a private field: kept for the pictures and the study, left out of to_dict().
PRIVATE = {"json": False}
# The metadata of an optional field: in to_dict() only when it holds a value. The document of a
# study that has none (a designation, a population) stays as it was, to the byte.
OPTIONAL = {"json": "when set"}

_T = TypeVar("_T")


def private_field(default: _T) -> _T:
    """A private field (PRIVATE) with a default; one without is field(repr=False,
    compare=False, metadata=PRIVATE)."""
    return field(default=default, repr=False, compare=False, metadata=PRIVATE)


def to_jsonable(obj: object) -> JsonValue:
    """JSON-ready copy: dataclasses as objects without their private fields (nor their optional
    ones while None), numpy values as numbers and lists, infinities and NaN as null. TypeError
    for anything else that is not already a JSON value (json.dumps would refuse it too)."""
    if dataclasses.is_dataclass(obj) and not isinstance(obj, type):
        return {f.name: to_jsonable(getattr(obj, f.name)) for f in dataclasses.fields(obj)
                if f.metadata.get("json", True) is True
                or (f.metadata.get("json") == OPTIONAL["json"] and getattr(obj, f.name) is not None)}
    if isinstance(obj, dict):
        return {str(k): to_jsonable(v) for k, v in obj.items()}
    if isinstance(obj, (list, tuple)):
        return [to_jsonable(v) for v in obj]
    if isinstance(obj, np.ndarray):
        return [to_jsonable(v) for v in obj.tolist()]
    if isinstance(obj, (np.floating, float)):
        x = float(obj)
        return x if math.isfinite(x) else None
    if isinstance(obj, (np.integer, np.bool_)):
        value: Union[int, bool] = obj.item()
        return value
    if obj is None or isinstance(obj, (str, int)):
        return obj
    raise TypeError(f"{type(obj).__name__} is not part of the JSON document")


class Serial:
    def to_dict(self) -> JsonObject:
        out = to_jsonable(self)
        assert isinstance(out, dict)
        return out
