"""The report as a library: load_run(folder) and load_study(folders) read the files kalventro runs
leave and return every estimate as dataclass fields; to_dict() gives the JSON document whose
layout docs/report-json.md describes (schema_version says which one). The command line only
formats what these return.

Modules: schema (the JSON document and to_dict()), errors (ReportError and paths in messages),
run (one folder: load_run), folders (a study folder's clones, each folder once), clones (the
folders read and reduced over worker processes), study (several folders: load_study) and
population (a population study's spread over its objects).
Everything is importable from here.
"""
from .clones import CloneResult, PlanePart, Series, TimeBinPart, clone_result, read_clones, worker_count
from .errors import PathLike, PictureError, ReportError, display_path, shown_path
from .folders import (CLONE_FOLDER, CLONE_LIKE, MAX_CLONES, POPULATION_LINE, STUDY_RECORD, expand_folders,
                      find_clones, gather_folders, gather_study, recorded_clones, recorded_population,
                      recorded_settings, recorded_total_time, study_clones)
from .population import ObjectRow, Population, Spread, population_of, spread
from .run import (DESIGNATION_FILE, Closest, PlanetInfo, Ratio, RegisterRun, RunReport, SelfCheckResult, ThisRun,
                  load_run, read_designation, read_file)
from .schema import SCHEMA_VERSION, JsonValue, to_jsonable
from .study import (OUTCOMES, CloneRow, Counts, Direct, Histogram, OpikStart, OutcomeCount, PictureData, PoissonTest,
                    Radiants, Study, StudyReport, TargetPlane, TimeBins, impact_speeds, is_population, load_study,
                    study_estimates)

__all__ = [
    "CLONE_FOLDER", "CLONE_LIKE", "DESIGNATION_FILE", "MAX_CLONES", "OUTCOMES", "POPULATION_LINE",
    "SCHEMA_VERSION", "STUDY_RECORD",
    "JsonValue", "PathLike", "PictureError", "ReportError",
    "CloneResult", "CloneRow", "Closest", "Counts", "Direct", "Histogram", "ObjectRow", "OpikStart", "OutcomeCount",
    "PictureData", "PlanePart", "PlanetInfo", "PoissonTest", "Population",
    "Radiants", "Ratio", "RegisterRun", "RunReport", "SelfCheckResult", "Series", "Spread", "Study", "StudyReport",
    "TargetPlane", "ThisRun",
    "TimeBinPart", "TimeBins",
    "clone_result", "display_path", "expand_folders", "find_clones", "gather_folders", "gather_study", "impact_speeds", "is_population",
    "load_run", "load_study", "population_of", "read_clones", "read_designation", "read_file", "recorded_clones",
    "recorded_population", "recorded_settings", "recorded_total_time", "spread", "shown_path", "study_clones", "study_estimates",
    "to_jsonable", "worker_count",
]
