// f and g propagation along an elliptic heliocentric orbit (the method's `fyg`).
#include "kepler/fg_drift.hpp"

#include <cmath>

#include "kepler/kepler_equation.hpp"

namespace kalventro {

namespace {

// Orbits more eccentric than this are refused: near e = 1 the eccentric-anomaly f and g
// lose accuracy. An eccentricity of exactly this value is still propagated.
constexpr double kMaxEccentricity = 0.99;

}  // namespace

void drift_fg_elliptic(double mu, double a, double dt, Vec3& x, Vec3& v, double& r, double& e,
                       int& flag) {
  flag = 0;
  const double q = std::sqrt(mu * a);  // sqrt(mu a), AU^2/yr
  const double ec = 1.0 - r / a;       // e cos E0
  const double es = dot(x, v) / q;  // e sin E0
  const double e2 = ec * ec + es * es;
  e = std::sqrt(e2);
  if (e > kMaxEccentricity) {
    flag = 1;
    return;
  }
  const double n = q / (a * a);  // mean motion, rad/yr
  const double E0 = std::atan2(es, ec);
  double M = E0 - es + n * dt;  // mean anomaly at the end, rad
  double E = 0.0;
  solve_kepler_ellipse(e, M, E);
  const double sE = std::sin(E);
  const double cE = std::cos(E);
  // Classical f and g through ec and es, so E0 needs no trigonometric function.
  const double f = a * (es * sE + ec * (cE - e)) / (r * e);
  const double g = ((ec - e2) * sE - (cE - e) * es) / (n * e);
  Vec3 xn{};
  for (int c = 0; c < 3; ++c) xn[c] = f * x[c] + g * v[c];
  const double rn = norm(xn);
  const double fdot = -q * (ec * sE - es * cE) / (r * e * rn);
  const double gdot = (1.0 + g * fdot) / f;
  for (int c = 0; c < 3; ++c) {
    v[c] = fdot * x[c] + gdot * v[c];  // from the old x and v
    x[c] = xn[c];
  }
  r = rn;
}

}  // namespace kalventro
