"""kalventro-report: estimates and pictures from the files a kalventro run leaves in its folder.

Library use: load_run(folder) -> RunReport, load_study(folders) -> StudyReport, dataclasses with
the estimates as fields and to_dict() giving the JSON document (docs/report-json.md).

Modules: planets (the simulator's planet table, run settings and the constants the report
copies from it), reader (encuentros.txt, evolorb.txt, ovalis.in, read in columns), estimates (a
module per estimate: outcomes and survival, distances, supersizing with the self-check,
opik_wetherill, moid along the path), stats (Wilson, Garwood, Poisson test, the bootstrap of a mean), api (schema and
JSON, errors, one run, the folders of a study, the study, a population), pictures (PNG/SVG) and cli
(kalventro-report and ovalis).
"""
from .api import RunReport, StudyReport, load_run, load_study
from .version import VERSION

__all__ = ["RunReport", "StudyReport", "load_run", "load_study"]
__version__ = VERSION
