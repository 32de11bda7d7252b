"""Estimates from a run's files: outcome and end time, collision probability by super-sizing the
Hill sphere with its bootstrap interval, the Opik-Wetherill probability for the starting orbit
and averaged along the run's path, the MOID's time below the Hill radius, the impact-parameter
self-check, Kaplan-Meier survival and the cumulative incidence of each way a run ends.

Modules, by estimate: outcomes (how and when each run ended, Kaplan-Meier, competing risks),
distances (q / R of each passage and what the register's printed numbers allow), supersizing
(the super-sized Hill sphere, its bootstrap interval and the self-check), opik_wetherill (the
Opik-Wetherill rate of an orbit), moid (along the run's path: Opik-Wetherill averaged over
evolorb.txt, the MOID's time below the Hill radius and the share uniform angles would give) and
exact_moid (the MOID of two ellipses to rounding). Everything is importable from here.

Units: AU, yr, AU/yr and AU^3/yr^2 inside; km/s and degrees only where the files carry them.
"""
from .distances import SPEED_CLAMP, ZERO_Q_R, Distances, minimum_distances
from .exact_moid import exact_moid, moid_ecliptic, moid_planet_frame
from .moid import PathOpik, linear_moid, moid_uniform_fraction, path_opik, planet_frame_angles
from .opik_wetherill import (PATH_NODES, START_NODES, Opik, mutual_inclination, mutual_inclinations, opik,
                             opik_rate, opik_rate_adaptive, opik_rates, opik_rates_for, orbit_problem)
from .outcomes import (Incidence, Outcome, Survival, cumulative_incidence, evolution_matches, kaplan_meier,
                       ovalis_matches, run_outcome)
from .supersizing import (BLOCKS, RESAMPLES, SEED, Interval, PassageSet, SelfCheck, Supersizing, b2,
                          clone_bootstrap, collision_shares, hill_tolerance, impact_fractions, inside_hill,
                          ks_uniform, passage_set, pooled_supersizing, pooled_supersizing_sums, self_check,
                          self_check_of, supersizing, v_inf2)

__all__ = [
    "BLOCKS", "PATH_NODES", "RESAMPLES", "SEED", "SPEED_CLAMP", "START_NODES", "ZERO_Q_R",
    "Distances", "Incidence", "Interval", "Opik", "Outcome", "PassageSet", "PathOpik", "SelfCheck",
    "Supersizing", "Survival",
    "b2", "clone_bootstrap", "collision_shares", "cumulative_incidence", "evolution_matches", "hill_tolerance",
    "exact_moid", "impact_fractions", "inside_hill", "kaplan_meier", "ks_uniform", "linear_moid",
    "minimum_distances", "moid_ecliptic", "moid_planet_frame", "moid_uniform_fraction", "mutual_inclination",
    "mutual_inclinations", "opik", "opik_rate",
    "opik_rate_adaptive", "opik_rates", "opik_rates_for",
    "orbit_problem", "ovalis_matches", "passage_set", "path_opik", "planet_frame_angles",
    "pooled_supersizing", "pooled_supersizing_sums", "run_outcome", "self_check", "self_check_of", "supersizing",
    "v_inf2",
]
