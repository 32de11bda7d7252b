// Tests of the osculating elements written to the orbit-evolution output.

#include "kepler/osculating_elements.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "core/constants.hpp"

namespace kalventro {
namespace {

constexpr double kRad = M_PI / 180.0;

// Difference of two angles in degrees, folded into -180..180.
double angle_diff(double a, double b) { return std::remainder(a - b, 360.0); }

// Heliocentric state of the conic with semi-major axis a (AU, negative when hyperbolic),
// eccentricity e, inclination, node, argument of perihelion and true anomaly (degrees), about
// mu (AU^3/yr^2): perifocal position and velocity turned by the three orientation angles.
void state_from_elements(double a, double e, double inc, double node, double argper,
                         double nu, double mu, Vec3& X, Vec3& V) {
  const double p = a * (1.0 - e * e);
  const double f = nu * kRad;
  const double r = p / (1.0 + e * std::cos(f));
  const double px = r * std::cos(f), py = r * std::sin(f);
  const double vfac = std::sqrt(mu / p);
  const double pvx = -vfac * std::sin(f), pvy = vfac * (e + std::cos(f));
  const double cO = std::cos(node * kRad), sO = std::sin(node * kRad);
  const double ci = std::cos(inc * kRad), si = std::sin(inc * kRad);
  const double cw = std::cos(argper * kRad), sw = std::sin(argper * kRad);
  // Columns of the rotation: perihelion direction P and its in-plane normal Q.
  const Vec3 P{cO * cw - sO * sw * ci, sO * cw + cO * sw * ci, sw * si};
  const Vec3 Q{-cO * sw - sO * cw * ci, -sO * sw + cO * cw * ci, cw * si};
  for (int k = 0; k < 3; ++k) {
    X[k] = px * P[k] + py * Q[k];
    V[k] = pvx * P[k] + pvy * Q[k];
  }
}

// Jupiter's GM from the planet table's mass, so that mu = GM_sun + m matters.
const double kJupiterGm = kSunGm * 0.000954791938;

TEST(OsculatingElements, RecoversTheElementsAStateWasBuiltFrom) {
  // Round trip over elliptic and hyperbolic, low and high inclination, prograde and retrograde
  // orbits; a massive body carries Jupiter's GM so that mu = GM_sun + m matters.
  struct Case {
    double m;  // the body's own GM
    double a, e, inc, node, argper, nu;
  };
  const Case cases[] = {
      {0.0, 1.3, 0.3, 25.0, 120.0, 40.0, 70.0},           // inclined, eccentric
      {0.0, 2.5, 0.05, 0.5, 300.0, 200.0, 200.0},         // nearly planar, nearly circular
      {0.0, 3.0, 0.4, 150.0, 80.0, 310.0, 10.0},          // retrograde
      {0.0, -2.0, 1.5, 40.0, 350.0, 100.0, 30.0},         // hyperbolic
      {0.0, 0.9, 0.999, 12.0, 45.0, 270.0, 179.0},        // near-parabolic ellipse near aphelion
      {kJupiterGm, 5.2, 0.048, 1.3, 100.5, 275.1, 6.8},   // a massive body: Jupiter-like
  };
  for (const Case& c : cases) {
    Vec3 X, V;
    state_from_elements(c.a, c.e, c.inc, c.node, c.argper, c.nu, kSunGm + c.m, X, V);
    const Elements out = osculating_elements_deg(kSunGm, c.m, X, V);
    EXPECT_NEAR(out.a, c.a, 1e-11 * std::abs(c.a)) << "a = " << c.a;
    EXPECT_NEAR(out.e, c.e, 1e-12) << "a = " << c.a;
    EXPECT_NEAR(out.i, c.inc, 1e-9) << "a = " << c.a;
    EXPECT_NEAR(angle_diff(out.node, c.node), 0.0, 1e-9) << "a = " << c.a;
    EXPECT_NEAR(angle_diff(out.argper, c.argper), 0.0, 1e-9) << "a = " << c.a;
    for (double angle : {out.i, out.node, out.argper}) {
      EXPECT_GE(angle, 0.0);
      EXPECT_LT(angle, 360.0);
    }
  }
}

TEST(OsculatingElements, ClockwiseMotionGivesAnInclinationAbove90) {
  // Position on +x, velocity mostly along -y with a small rise: h points mostly down.
  const Elements out =
      osculating_elements_deg(kSunGm, 0.0, Vec3{1.0, 0.0, 0.0}, Vec3{0.0, -6.0, 0.5});
  EXPECT_GT(out.i, 90.0);
  EXPECT_LE(out.i, 180.0);
}

TEST(OsculatingElements, UnboundStateHasNegativeAAndEAboveOne) {
  // At 1 AU the escape speed is sqrt(2 GM_sun) ~ 8.9 AU/yr; 12 AU/yr is well above it.
  const Elements out =
      osculating_elements_deg(kSunGm, 0.0, Vec3{1.0, 0.2, 0.1}, Vec3{-1.0, 12.0, 2.0});
  EXPECT_LT(out.a, 0.0);
  EXPECT_GT(out.e, 1.0);
  for (double angle : {out.i, out.node, out.argper}) {
    EXPECT_TRUE(std::isfinite(angle));
    EXPECT_GE(angle, 0.0);
  }
}

TEST(OsculatingElements, AnglesAreNeverNegativeAndZeroStaysZero) {
  // Ascending node exactly on +x: h = (0, -x vz, x vy), so atan2(+0, positive) = +0 and the
  // node is exactly 0, not 360.
  {
    const Elements out =
        osculating_elements_deg(kSunGm, 0.0, Vec3{1.0, 0.0, 0.0}, Vec3{0.0, 6.0, 1.0});
    EXPECT_EQ(out.node, 0.0);
    EXPECT_FALSE(std::signbit(out.node));
  }
  // Node and argument of perihelion that atan2 returns negative (-10 and -60 degrees) come
  // back increased by 360.
  {
    Vec3 X, V;
    state_from_elements(1.7, 0.2, 20.0, 350.0, 300.0, 50.0, kSunGm, X, V);
    const Elements out = osculating_elements_deg(kSunGm, 0.0, X, V);
    EXPECT_NEAR(out.node, 350.0, 1e-9);
    EXPECT_NEAR(out.argper, 300.0, 1e-9);
  }
  // Perihelion on the node line: the argument of perihelion is within rounding of 0 or 360
  // depending on the sign of the remainder, never negative.
  {
    Vec3 X, V;
    state_from_elements(1.7, 0.2, 20.0, 75.0, 0.0, 50.0, kSunGm, X, V);
    const Elements out = osculating_elements_deg(kSunGm, 0.0, X, V);
    EXPECT_GE(out.argper, 0.0);
    EXPECT_NEAR(angle_diff(out.argper, 0.0), 0.0, 1e-9);
  }
}

}  // namespace
}  // namespace kalventro
