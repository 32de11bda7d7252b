"""kalventro-report: estimates and pictures from the files a kalventro run leaves in its folder.

Library use: load_run(folder) -> RunReport, load_study(folders) -> StudyReport, dataclasses with
the estimates as fields and to_dict() giving the JSON document (docs/report-json.md).

Modules: planets (the simulator's planet table and run settings), reader (encuentros.txt,
evolorb.txt, ovalis.in, read in columns), estimates (outcome, super-sizing with its bootstrap
interval, Opik-Wetherill for the starting orbit and along the path, the self-check,
Kaplan-Meier, cumulative incidence), stats (Wilson, Garwood, Poisson test), api (the two
loaders and their dataclasses), pictures (PNG/SVG) and cli (kalventro-report and ovalis).
"""
from .api import RunReport, StudyReport, load_run, load_study

__all__ = ["RunReport", "StudyReport", "load_run", "load_study"]
__version__ = "1.0"
