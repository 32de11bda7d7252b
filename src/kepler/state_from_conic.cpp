// Conic elements, q and time of perihelion, to a state vector (the method's `ephem1`).
#include "kepler/state_from_conic.hpp"

#include <cmath>

#include "core/constants.hpp"
#include "kepler/kepler_equation.hpp"

namespace kalventro {

namespace {

// Hyperbolic Kepler equation: Newton stops when the update changes H (dimensionless) by
// less than this, or after kMaxHyperbolicUpdates updates, keeping the last one.
constexpr double kHyperbolicTolerance = 1e-12;
constexpr int kMaxHyperbolicUpdates = 1001;
// Cube root as a real power; the exponent is the double nearest 1/3 written out.
constexpr double kOneThird = 0.3333333333333333;

}  // namespace

void state_from_conic(double GM, double m, const ConicElements& el, double t, Vec3& X, Vec3& V) {
  const double q = el.q;
  const double e = el.e;
  const double i = el.i;
  const double node = el.node;
  const double argper = el.argper;
  const double T = el.T;
  const double mu = GM + m;  // AU^3/yr^2
  // Position (AU) and velocity (AU/yr) in the orbital plane, x' towards the perihelion.
  double xp = 0.0;
  double yp = 0.0;
  double vxp = 0.0;
  double vyp = 0.0;

  if (std::fabs(e - 1.0) < kParabolicWindow) {
    // Parabola: Barker's equation s^3/3 + s = 2 w in closed form, s = tan(f/2).
    const double w = (t - T) * std::sqrt(mu / (2.0 * (q * q * q)));
    const double Wc = (std::sqrt(9.0 * (w * w) + 4.0) + 3.0 * w) * 0.5;  // always > 0
    const double u = std::pow(Wc, kOneThird);
    const double s = u - 1.0 / u;
    xp = q * (1.0 - s * s);
    yp = 2.0 * q * s;
    const double F = std::sqrt(mu / (2.0 * q)) / ((s * s + 1.0) * q);
    vxp = -2.0 * q * s * F;
    vyp = 2.0 * q * F;
  } else if (e < 1.0) {
    // Ellipse.
    const double a = q / (1.0 - e);
    const double p = (1.0 - e * e) * a;
    const double n = std::sqrt(mu / (a * a * a));  // mean motion, rad/yr
    double M = (t - T) * n;
    const double turns = std::trunc(M / kTwoPi);  // toward zero: M keeps its sign
    M = M - turns * kTwoPi;
    double E = 0.0;
    solve_kepler_ellipse(e, M, E);
    const double f =
        2.0 * std::atan(std::sqrt((1.0 + e) / (1.0 - e)) * (std::sin(0.5 * E) / std::cos(0.5 * E)));
    const double r = (1.0 - e * std::cos(E)) * a;
    const double cf = std::cos(f);
    const double sf = std::sin(f);
    xp = r * cf;
    yp = r * sf;
    const double w = std::sqrt(mu / p);
    vxp = -sf * w;
    vyp = (cf + e) * w;
  } else {
    // Hyperbola: e sinh H - H = N by Newton from H = 0.
    const double a = q / (e - 1.0);
    const double N = (t - T) * std::sqrt(mu / (a * a * a));
    double H = 0.0;
    double Hn = 0.0;
    for (int k = 1; k <= kMaxHyperbolicUpdates; ++k) {
      Hn = H - ((H + N) - e * std::sinh(H)) / (1.0 - e * std::cosh(H));
      if (std::fabs(Hn - H) < kHyperbolicTolerance) break;
      H = Hn;
    }
    const double ch = std::cosh(Hn);
    const double sh = std::sinh(Hn);
    const double b = std::sqrt(e * e - 1.0) * a;
    xp = (e - ch) * a;
    yp = b * sh;
    const double F = std::sqrt(mu / a) / ((e * ch - 1.0) * a);
    vxp = -sh * a * F;
    vyp = b * ch * F;
  }

  // Orbital plane to the reference frame: P towards the perihelion, Q along the motion there.
  const double cn = std::cos(node);
  const double sn = std::sin(node);
  const double cw = std::cos(argper);
  const double sw = std::sin(argper);
  const double ci = std::cos(i);
  const double si = std::sin(i);
  const Vec3 P{cn * cw - sn * ci * sw, sn * cw + cn * ci * sw, si * sw};
  const Vec3 Q{-cn * sw - sn * ci * cw, cn * ci * cw - sn * sw, si * cw};
  for (int c = 0; c < 3; ++c) {
    X[c] = xp * P[c] + yp * Q[c];
    V[c] = vxp * P[c] + vyp * Q[c];
  }
}

}  // namespace kalventro
