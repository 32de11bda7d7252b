"""Intervals and tests on counts: Wilson's score interval for a fraction, Garwood's exact interval
for a Poisson mean, and the exact two-sided Poisson test of a count against its expectation."""
from __future__ import annotations

import math
from typing import Tuple

# Two-sided 95 % point of the normal law.
Z95 = 1.959963984540054


def wilson95(k: int, n: int) -> Tuple[float, float]:
    """Wilson's score interval at 95 % for k successes in n trials (k = 0 and k = n included)."""
    if n <= 0:
        return 0.0, 1.0
    p = k / n
    z2 = Z95 * Z95
    centre = (p + z2 / (2 * n)) / (1 + z2 / n)
    half = Z95 / (1 + z2 / n) * math.sqrt(p * (1 - p) / n + z2 / (4 * n * n))
    # For k = 0 the lower end is 0 exactly (and 1 for k = n): centre - half would leave rounding
    # (3.5e-18 for 0 of 32).
    return 0.0 if k == 0 else max(0.0, centre - half), 1.0 if k == n else min(1.0, centre + half)


def garwood95(k: int) -> Tuple[float, float]:
    """Garwood's exact 95 % interval for the mean of a Poisson count k: the chi-square quantiles
    chi2(0.025; 2k) / 2 and chi2(0.975; 2k + 2) / 2 (0 below for k = 0)."""
    from scipy import stats

    low = 0.0 if k == 0 else float(stats.chi2.ppf(0.025, 2 * k)) / 2
    return low, float(stats.chi2.ppf(0.975, 2 * k + 2)) / 2


def poisson_test(k: int, expected: float) -> float:
    """Two-sided p-value of an observed count k against a Poisson law of mean `expected`: twice
    the smaller tail, P(X <= k) or P(X >= k), at most 1."""
    from scipy import stats

    if expected <= 0:
        return 1.0 if k == 0 else 0.0
    low = float(stats.poisson.cdf(k, expected))
    high = float(stats.poisson.sf(k - 1, expected))
    return min(1.0, 2 * min(low, high))
