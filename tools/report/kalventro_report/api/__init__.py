"""The report as a library: load_run(folder) and load_study(folders) read the files kalventro runs
leave and return every estimate as dataclass fields; to_dict() gives the JSON document whose
layout docs/report-json.md describes (schema_version says which one). The command line only
formats what these return.

Modules: schema (the JSON document and to_dict()), errors (ReportError and paths in messages),
run (one folder: load_run), folders (a study folder's clones, each folder once), clones (the
folders read and reduced over worker processes) and study (several folders: load_study).
Everything is importable from here.
"""
from .clones import CloneResult, Series, TimeBinPart, clone_result, read_clones, worker_count
from .errors import PathLike, PictureError, ReportError, display_path, shown_path
from .folders import (CLONE_FOLDER, CLONE_LIKE, MAX_CLONES, STUDY_RECORD, expand_folders, find_clones,
                      gather_folders, recorded_clones, study_clones)
from .run import (Closest, PlanetInfo, Ratio, RegisterRun, RunReport, SelfCheckResult, ThisRun, load_run,
                  read_file)
from .schema import SCHEMA_VERSION, JsonValue, to_jsonable
from .study import (OUTCOMES, CloneRow, Direct, Histogram, OpikStart, OutcomeCount, PictureData, PoissonTest,
                    Radiants, Study, StudyReport, TimeBins, impact_speeds, load_study, study_estimates)

__all__ = [
    "CLONE_FOLDER", "CLONE_LIKE", "MAX_CLONES", "OUTCOMES", "SCHEMA_VERSION", "STUDY_RECORD",
    "JsonValue", "PathLike", "PictureError", "ReportError",
    "CloneResult", "CloneRow", "Closest", "Direct", "Histogram", "OpikStart", "OutcomeCount", "PictureData", "PlanetInfo", "PoissonTest",
    "Radiants", "Ratio", "RegisterRun", "RunReport", "SelfCheckResult", "Series", "Study", "StudyReport", "ThisRun",
    "TimeBinPart", "TimeBins",
    "clone_result", "display_path", "expand_folders", "find_clones", "gather_folders", "impact_speeds", "load_run",
    "load_study", "read_clones", "read_file", "recorded_clones", "shown_path", "study_clones", "study_estimates",
    "to_jsonable", "worker_count",
]
