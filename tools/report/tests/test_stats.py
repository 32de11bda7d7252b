"""Intervals and tests on counts (they moved here from the ensemble's summary, so that every
statistic lives in the report): Wilson, Garwood and the exact Poisson test against table values."""
import math

import pytest
from scipy import stats

from kalventro_report.stats import Z95, garwood95, poisson_test, wilson95


def test_wilson_ends_and_a_study_value():
    # k = 0: upper end z^2 / (n + z^2); k = n mirrors it.
    z2 = Z95 * Z95
    assert wilson95(0, 10)[0] == 0.0
    assert wilson95(0, 10)[1] == pytest.approx(z2 / (10 + z2), abs=1e-12)
    assert wilson95(10, 10)[0] == pytest.approx(10 / (10 + z2), abs=1e-12)
    # 5 of 64 clones (the Earth study of the README): 0.0338 to 0.1702.
    assert wilson95(5, 64) == pytest.approx((0.0338, 0.1702), abs=1e-4)


@pytest.mark.parametrize("k,low,high", [(0, 0.0, 3.6889), (1, 0.025318, 5.5716), (10, 4.7954, 18.390)])
def test_garwood_table_values(k, low, high):
    # Garwood's exact Poisson limits from chi-square quantiles (tables: k = 0: 0 to 3.689;
    # k = 1: 0.0253 to 5.572; k = 10: 4.795 to 18.39).
    lo, hi = garwood95(k)
    assert lo == pytest.approx(low, abs=1e-4) and hi == pytest.approx(high, abs=1e-3)
    # At the limits the tails hold 2.5 % each.
    if k:
        assert stats.poisson.sf(k - 1, lo) == pytest.approx(0.025, rel=1e-6)
    assert stats.poisson.cdf(k, hi) == pytest.approx(0.025, rel=1e-6)


def test_poisson_test_by_hand():
    # k = 0 against mean 3: P(X <= 0) = e^-3 = 0.049787, doubled.
    assert poisson_test(0, 3.0) == pytest.approx(2 * math.exp(-3), rel=1e-12)
    # k = 5 against 3.63 (super-sizing's expectation in the study): P(X >= 5) = 0.2997, doubled.
    assert poisson_test(5, 3.63) == pytest.approx(2 * (1 - sum(math.exp(-3.63) * 3.63 ** j / math.factorial(j)
                                                               for j in range(5))), rel=1e-10)
    assert poisson_test(3, 3.0) == 1.0 and poisson_test(0, 0.0) == 1.0 and poisson_test(1, 0.0) == 0.0
