// Kepler's equation solver: worked examples, the reduction of M, and the bracketing scan that
// takes over when the iteration wanders (e near 1, small M).
#include "kepler/kepler_equation.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "core/constants.hpp"

namespace kalventro {
namespace {

// Root of E - e sin E = M by bisection on [-2 pi, 18 pi], independent of the solver.
double bisect_root(double e, double M) {
  double lo = -kTwoPi;
  double hi = 9.0 * kTwoPi;
  for (int it = 0; it < 200; ++it) {
    const double mid = 0.5 * (lo + hi);
    if ((mid - e * std::sin(mid)) - M > 0.0) {
      hi = mid;
    } else {
      lo = mid;
    }
  }
  return 0.5 * (lo + hi);
}

struct Example {
  double e;
  double M;
  double E;  // expected eccentric anomaly, rad
};

// Reference values: the bisection root of the same equation, rounded to 8 digits.
TEST(KeplerEquation, WorkedExamples) {
  const Example cases[] = {{0.5, 1.0, 1.4987011}, {0.1, -3.0, -3.0128397}};
  for (const auto& c : cases) {
    double M = c.M;
    double E = 0.0;
    solve_kepler_ellipse(c.e, M, E);
    EXPECT_EQ(M, c.M) << "an M inside (-2 pi, 2 pi) is not changed";
    EXPECT_NEAR(E, c.E, 1e-7) << "e = " << c.e << " M = " << c.M;
    EXPECT_NEAR(E, bisect_root(c.e, c.M), 1e-14);
  }
}

TEST(KeplerEquation, CircularOrbitReturnsReducedMeanAnomaly) {
  double M = 100.0;
  double E = 0.0;
  solve_kepler_ellipse(0.0, M, E);
  // 100 - 15 two pi = 5.7522203923062...
  EXPECT_EQ(M, 100.0 - 15.0 * kTwoPi);
  EXPECT_NEAR(M, 5.7522203923, 1e-10);
  EXPECT_EQ(E, M);
}

TEST(KeplerEquation, ReductionKeepsTheSignOfM) {
  double M = -6.2;
  double E = 0.0;
  solve_kepler_ellipse(0.0, M, E);
  EXPECT_EQ(M, -6.2);
  EXPECT_EQ(E, -6.2);

  M = -100.0;
  solve_kepler_ellipse(0.0, M, E);
  EXPECT_EQ(M, -100.0 + 15.0 * kTwoPi);  // truncation toward zero, not floor
  EXPECT_LT(M, 0.0);
}

// Where the iteration settles, E satisfies Kepler's equation to rounding and stays within e
// of the reduced M.
TEST(KeplerEquation, ConvergedResultsSatisfyKeplersEquation) {
  for (const double e : {0.0, 0.01, 0.3, 0.6, 0.9}) {
    for (int k = -40; k <= 40; ++k) {
      const double M0 = 0.157 * k;
      double M = M0;
      double E = 0.0;
      solve_kepler_ellipse(e, M, E);
      EXPECT_NEAR((E - e * std::sin(E)) - M, 0.0, 4e-15) << "e = " << e << " M = " << M0;
      EXPECT_LE(std::fabs(E - M), e + 1e-15);
    }
  }
}

// For e = 0.99 and these small M the iteration does not settle within its 21 updates
// (found by a search over M); the scan's result is the first point of the ddpi/1000 grid
// at or past the root. For M = 0.1 the scan stops at 0.133 ddpi = 0.8356636... while the
// root is 0.8316604....
TEST(KeplerEquation, ScanTakesOverWhenTheIterationWanders) {
  const double Ms[] = {0.1, 0.0777, 0.09};
  for (const double M0 : Ms) {
    double M = M0;
    double E = 0.0;
    solve_kepler_ellipse(0.99, M, E);
    const double root = bisect_root(0.99, M0);
    EXPECT_GT(E, root) << "M = " << M0;
    EXPECT_LE(E, root + kTwoPi / 1000.0) << "M = " << M0;
    EXPECT_GT(std::fabs((E - 0.99 * std::sin(E)) - M0), 1e-9) << "not the iteration's root";
  }
  double M = 0.1;
  double E = 0.0;
  solve_kepler_ellipse(0.99, M, E);
  EXPECT_NEAR(bisect_root(0.99, 0.1), 0.8316604, 1e-7);
  EXPECT_NEAR(E, 0.8356636, 1e-7);
  EXPECT_NEAR(E, 0.133 * kTwoPi, 1e-14);
}

}  // namespace
}  // namespace kalventro
