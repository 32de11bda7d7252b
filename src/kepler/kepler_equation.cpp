// Kepler's equation of the ellipse, E - e sin E = M, solved for E (the method's `solkep`).
#include "kepler/kepler_equation.hpp"

#include <cmath>

#include "core/constants.hpp"

namespace kalventro {

namespace {

// The fast iteration gets this many tested updates; one more is made untested before the
// fallback scan takes over (near e = 1 and small M the updates can wander for radians).
constexpr int kMaxUpdates = 20;
// Change of E (rad) below which the iteration has settled.
constexpr double kTolerance = 1e-14;
// Steps of one pass of the bracketing scan; the first pass (step two pi / 10) spans
// (-2 pi, 18 pi], which holds every root for 0 <= e < 1 and |M| < 2 pi.
constexpr int kScanSteps = 100;

// Kepler's function g(x) = (x - e sin x) - M, never decreasing for e < 1.
inline double kepler_g(double x, double e, double M) { return (x - e * std::sin(x)) - M; }

}  // namespace

void solve_kepler_ellipse(double e, double& M, double& E) {
  // Whole turns are removed by truncation toward zero, so M keeps its sign.
  M = M - kTwoPi * std::trunc(M / kTwoPi);
  E = M;

  // Iteration: mean of the plain Newton update and the update whose step is divided by
  // (1 - d e sin E0), a cheap second-order correction.
  int count = 0;
  for (;;) {
    const double E0 = E;
    const double es = std::sin(E0) * e;
    const double ec = std::cos(E0) * e;
    const double d = ((E0 - es) - M) / (1.0 - ec);
    E = 0.5 * ((E0 - d) + (E0 - d / (1.0 - d * es)));
    ++count;
    if (count > kMaxUpdates) break;  // the 21st update is not tested
    if (!(std::fabs(E - E0) > kTolerance)) return;
  }

  // Bracketing scan: three passes with steps ddpi/10, ddpi/100, ddpi/1000, each stopping at
  // the last grid point before the sign change of g. The result is the first point of the
  // finest grid at or past the root; it is not refined further.
  double x = -kTwoPi;
  const double h0 = kTwoPi / 10.0;
  double x1 = x;
  double step_divisor = 1.0;
  for (int j = 0; j < 3; ++j) {
    const double h = h0 / step_divisor;
    step_divisor *= 10.0;
    double g0 = kepler_g(x, e, M);
    for (int k = 1;; ++k) {
      x1 = x + h;
      // Cannot happen for 0 <= e < 1; E keeps the last update of the iteration.
      if (k > kScanSteps) return;
      const double g1 = kepler_g(x1, e, M);
      if (g0 * g1 > 0.0) {
        x = x1;
        g0 = g1;
      } else {
        break;
      }
    }
  }
  E = x1;
}

}  // namespace kalventro
