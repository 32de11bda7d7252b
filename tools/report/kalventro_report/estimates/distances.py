"""The minimum distance q / R of each passage as the estimates use it, and what the register's
printed numbers allow: q / R to one decimal (good to ZERO_Q_R either way), speeds clamped at
SPEED_CLAMP. ovalis.in, when it holds the same passages, gives q / R unrounded.
"""
from __future__ import annotations

from dataclasses import dataclass, field
from typing import List, Optional

import numpy as np

from ..reader import Ovalis, Passages

# The register writes speeds above this as this (km/s): such a speed is a lower bound only.
SPEED_CLAMP = 99.99
# The register writes q / R with one decimal: a printed 0.0 is anywhere in [0, ZERO_Q_R), and
# any printed value is within ZERO_Q_R of the true one (half its last decimal).
ZERO_Q_R = 0.05


# ---------------------------------------------------------------- minimum distances

@dataclass
class Distances:
    """The q / R of each passage the estimates use, with the range it may lie in."""
    q_r: np.ndarray          # value used
    low: np.ndarray          # lowest value the files allow
    high: np.ndarray         # highest
    from_ovalis: bool        # True when the unrounded values of ovalis.in are used
    notes: List[str] = field(default_factory=list)


def minimum_distances(passages: Passages, ovalis: Optional[Ovalis] = None) -> Distances:
    """q / R of every passage: ovalis.in's unrounded value when the file holds these passages,
    else the register's, good to ZERO_Q_R (0.05). A printed 0.0 (a direct hit within 0.05 R of
    the centre) is then the interval [0, 0.05): the middle, 0.025, is used and its range kept; nothing is
    ever divided by it."""
    printed = passages.q_r
    if ovalis is not None and len(ovalis.q_r) == len(printed) > 0 \
            and np.all(np.abs(ovalis.q_r - printed) <= ZERO_Q_R + 1e-9):
        q = np.array(ovalis.q_r, dtype=float)
        return Distances(q, q, q, True)
    q = np.array(printed, dtype=float)
    low = np.maximum(q - ZERO_Q_R, 0.0)
    high = q + ZERO_Q_R
    notes = []
    zero = q == 0.0
    if zero.any():
        q[zero] = 0.5 * ZERO_Q_R
        high[zero] = ZERO_Q_R
        notes.append(f"{int(zero.sum())} passages printed as q/R = 0.0 and not found in ovalis.in: "
                     f"taken as {0.5 * ZERO_Q_R:g}, the middle of [0, {ZERO_Q_R:g})")
    return Distances(q, low, high, False, notes)
