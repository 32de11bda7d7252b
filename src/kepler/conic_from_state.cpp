// State vector to conic elements, q and time of perihelion (the method's `elem`).
#include "kepler/conic_from_state.hpp"

#include <cmath>

#include "core/constants.hpp"

namespace kalventro {

ConicElements conic_from_state(double GM, double m, double t, const Vec3& X, const Vec3& V) {
  ConicElements el;
  double& q = el.q;
  double& e = el.e;
  double& i = el.i;
  double& node = el.node;
  double& argper = el.argper;
  double& T = el.T;
  const double mu = GM + m;  // AU^3/yr^2
  const double x = X[0];
  const double y = X[1];
  const double z = X[2];
  const double vx = V[0];
  const double vy = V[1];
  const double vz = V[2];

  // Angular momentum per unit mass (AU^2/yr); hym is minus its y component.
  const double hx = y * vz - z * vy;
  const double hym = x * vz - z * vx;
  const double hz = x * vy - y * vx;
  node = std::atan2(hx, hym);
  i = std::atan2(std::sqrt(hym * hym + hx * hx), hz);
  // Argument of latitude: the angle from the ascending node to the body, in the orbit plane.
  // With zero inclination the node is atan2 of two zeros and u is measured from it, so
  // node + argper is still the longitude of perihelion.
  const double cn = std::cos(node);
  const double sn = std::sin(node);
  const double Xu = cn * x + sn * y;
  const double Yu = std::cos(i) * (cn * y - sn * x) + std::sin(i) * z;
  const double u = std::atan2(Yu, Xu);

  const double p = ((hx * hx + hym * hym) + hz * hz) / mu;  // semi-latus rectum, AU
  const double r = std::sqrt((x * x + y * y) + z * z);
  const double v = std::sqrt((vx * vx + vy * vy) + vz * vz);
  const double rv = (x * vx + y * vy) + z * vz;
  e = std::sqrt(1.0 + 2.0 * p * (v * v / 2.0 - mu / r) / mu);
  // Moving inwards (before perihelion): the anomalies below get a negative sign.
  const bool inwards = rv / (r * v) < 0.0;

  double f = 0.0;  // true anomaly, rad
  if (std::fabs(e - 1.0) < kParabolicWindow) {
    // Parabola with the same semi-latus rectum; Barker's equation gives T.
    e = 1.0;
    q = p / 2.0;
    const double cf = (p - r) / r;
    double sf = std::sqrt(1.0 - cf * cf);
    if (inwards) sf = -sf;
    f = std::atan2(sf, cf);
    const double D = std::tan(f / 2.0);
    T = t - std::sqrt(2.0 * (q * q * q) / mu) * (D + (D * D * D) / 3.0);
  } else if (e < 1.0) {
    // Ellipse; E in (-pi, pi] gives the perihelion passage nearest to t.
    const double a = p / (1.0 - e * e);
    const double E = std::atan2(rv / (std::sqrt(mu * a) * e), (a - r) / (a * e));
    f = 2.0 * std::atan(std::sqrt((1.0 + e) / (1.0 - e)) * std::tan(E / 2.0));
    T = t - std::sqrt(a * a * a / mu) * (E - e * std::sin(E));
    q = (1.0 - e) * a;
  } else {
    // Hyperbola, a taken positive.
    const double a = p / (e * e - 1.0);
    const double ch = (a + r) / (a * e);
    double sh = std::sqrt(ch * ch - 1.0);
    double H = std::log(sh + ch);
    if (inwards) {
      H = -H;
      sh = -sh;
    }
    T = t - std::sqrt(a * a * a / mu) * (e * sh - H);
    q = (e - 1.0) * a;
    f = 2.0 * std::atan(std::tanh(H / 2.0) / std::sqrt(-(1.0 - e) / (1.0 + e)));
  }
  argper = u - f;  // not reduced to a standard range
  return el;
}

}  // namespace kalventro
