"""The JSON document: its schema version (docs/report-json.md, docs/report-schema.json describe
the layout), and to_dict() on the result dataclasses, which leaves out their private fields."""
from __future__ import annotations

import dataclasses
import math
from dataclasses import field
from typing import Any, Dict

import numpy as np

SCHEMA_VERSION = 1


def private_field(default: Any = None) -> Any:
    """A field kept for the pictures and the study, left out of to_dict()."""
    return field(default=default, repr=False, compare=False, metadata={"json": False})


def to_jsonable(obj: Any) -> Any:
    """JSON-ready copy: dataclasses as objects without their private fields, numpy values as
    numbers and lists, infinities and NaN as null."""
    if dataclasses.is_dataclass(obj) and not isinstance(obj, type):
        return {f.name: to_jsonable(getattr(obj, f.name)) for f in dataclasses.fields(obj)
                if f.metadata.get("json", True)}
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
        return obj.item()
    return obj


class Serial:
    def to_dict(self) -> Dict[str, Any]:
        out = to_jsonable(self)
        assert isinstance(out, dict)
        return out
