"""A population study: every orbit of a catalogue list run once (kalventro-ensemble writes
"population = true" in its record), so that each clone is one object and the question is how
the collision probability spreads over the objects, not only what it is for the pooled time.

Each object's probability is the one its own folder gives (load_run's super-sizing over its
life, and Opik-Wetherill for its starting orbit); here they are only gathered: their quantiles,
the mean over the objects with a bootstrap interval, and each object's outcome.
"""
from __future__ import annotations

import math
from dataclasses import dataclass, field
from typing import List, Optional, Sequence, Tuple

import numpy as np

from .. import estimates as est
from ..stats import bootstrap_mean95
from .run import RunReport
from .schema import PRIVATE

# The quantiles given of each probability over the objects (numpy's default, linear
# interpolation between order statistics: Hyndman and Fan's type 7).
LEVELS = (0.05, 0.25, 0.5, 0.75, 0.95)
# Resamples of the mean's bootstrap over objects, from the report's fixed seed: the same
# population gives the same interval.
RESAMPLES = est.RESAMPLES
SEED = est.SEED


@dataclass(kw_only=True)
class Spread:
    """One estimate of the per-object collision probability (/yr) over the population's objects."""
    objects: int                     # objects with a value
    without: int                     # objects without one (no end time; no Opik-Wetherill estimate)
    zeros: int                       # of those with a value, how many are 0 (off any log axis)
    mean: Optional[float]            # mean over the objects, each counted once
    mean_95: Optional[Tuple[float, float]]   # percentile bootstrap over the objects
    quantiles: Optional[List[float]]          # at Population.levels
    minimum: Optional[float]
    maximum: Optional[float]
    values: np.ndarray = field(repr=False, compare=False, metadata=PRIVATE)   # for the picture


@dataclass(kw_only=True)
class ObjectRow:
    """One object: its folder, designation (null without designation.txt), how and when its run
    ended, and its two collision probabilities (/yr)."""
    folder: str
    designation: Optional[str]
    outcome: str
    end: Optional[float]
    supersizing: Optional[float]
    opik_start: Optional[float]


@dataclass(kw_only=True)
class Population:
    objects: int
    levels: List[float]
    resamples: int
    seed: int
    supersizing: Spread              # super-sized Hill sphere over each object's life
    opik_start: Spread               # Opik-Wetherill for each object's starting orbit
    by_object: List[ObjectRow]


def spread(values: Sequence[Optional[float]]) -> Spread:
    """Quantiles, mean and its bootstrap interval of the values that are there (None: no value)."""
    x = np.array([v for v in values if v is not None], dtype=float)
    without = len(values) - len(x)
    if not len(x):
        return Spread(objects=0, without=without, zeros=0, mean=None, mean_95=None, quantiles=None,
                      minimum=None, maximum=None, values=x)
    return Spread(objects=len(x), without=without, zeros=int(np.sum(x == 0)), mean=float(np.mean(x)),
                  mean_95=bootstrap_mean95(x, RESAMPLES, SEED),
                  quantiles=[float(q) for q in np.quantile(x, LEVELS)],
                  minimum=float(x.min()), maximum=float(x.max()), values=x)


def population_of(reports: Sequence[RunReport]) -> Population:
    """The population over the objects' folders, as read (each with its last run)."""
    def finite(x: Optional[float]) -> Optional[float]:
        return x if x is not None and math.isfinite(x) else None

    rows: List[ObjectRow] = []
    for r in reports:
        tr = r.this_run
        assert tr is not None
        rows.append(ObjectRow(folder=r.folder, designation=r.designation, outcome=tr.outcome, end=tr.end,
                              supersizing=finite(tr.supersizing.rate if tr.supersizing is not None else None),
                              opik_start=finite(tr.opik.rate if tr.opik is not None else None)))
    return Population(objects=len(rows), levels=list(LEVELS), resamples=RESAMPLES, seed=SEED,
                      supersizing=spread([o.supersizing for o in rows]),
                      opik_start=spread([o.opik_start for o in rows]), by_object=rows)
