"""Intervals and tests on counts: Wilson's score interval and the exact Clopper-Pearson interval
for a fraction, Garwood's exact interval
for a Poisson mean, and the exact two-sided Poisson test of a count against its expectation; and
the bootstrap interval of a mean over independent values (a population's objects)."""
from __future__ import annotations

import math
from typing import Tuple

import numpy as np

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


def clopper_pearson95(k: int, n: int) -> Tuple[float, float]:
    """The exact (Clopper-Pearson) 95 % interval for k successes in n trials: the beta quantiles
    B(0.025; k, n - k + 1) and B(0.975; k + 1, n - k), 0 below for k = 0 and 1 above for k = n."""
    from scipy import stats

    if n <= 0:
        return 0.0, 1.0
    low = 0.0 if k == 0 else float(stats.beta.ppf(0.025, k, n - k + 1))
    high = 1.0 if k == n else float(stats.beta.ppf(0.975, k + 1, n - k))
    return low, high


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


def bootstrap_mean95(values: np.ndarray, resamples: int, seed: int) -> Tuple[float, float]:
    """Percentile bootstrap 95 % interval of the mean of `values`: `resamples` resamples of as
    many values drawn with replacement, from the generator seeded with `seed` (the same values
    give the same interval), drawn a batch at a time so that memory does not grow with the
    values (a batch's size depends on their number only)."""
    x = np.asarray(values, dtype=float)
    n = len(x)
    if n == 0:
        raise ValueError("no values to resample")
    rng = np.random.default_rng(seed)
    means = np.empty(resamples)
    batch = max(1, min(resamples, 1_000_000 // n))
    for start in range(0, resamples, batch):
        rows = min(batch, resamples - start)
        means[start:start + rows] = x[rng.integers(0, n, size=(rows, n))].mean(axis=1)
    lo, hi = np.percentile(means, [2.5, 97.5])
    return float(lo), float(hi)
