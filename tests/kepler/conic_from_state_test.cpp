// State vector to elements: round trips through state_from_conic over the awkward orbits, the
// parabolic window, and states at known anomalies.
#include "kepler/conic_from_state.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "core/constants.hpp"
#include "core/vec3.hpp"
#include "kepler/state_from_conic.hpp"

namespace kalventro {
namespace {


using Elements = ConicElements;

Elements elements_of(const Vec3& X, const Vec3& V, double t, double m) {
  return conic_from_state(kSunGm, m, t, X, V);
}

struct RoundTripCase {
  const char* name;
  Vec3 X;  // AU
  Vec3 V;  // AU/yr
  double m;
  double tol;  // relative
};

// state_from_conic on conic_from_state's output at the same time gives back the state: elliptic and
// hyperbolic, prograde and retrograde, inclined, nearly and exactly planar, moving in and out.
TEST(ConicFromState, RoundTripThroughStateFromConic) {
  const RoundTripCase cases[] = {
      {"inclined ellipse", {1.1, -0.4, 0.3}, {1.9, 5.6, -0.7}, 0.0, 1e-13},
      {"ellipse moving in", {-2.3, 0.9, -0.2}, {1.5, -3.2, 0.6}, 1e-4, 1e-13},
      {"retrograde ellipse", {0.7, 0.5, -0.1}, {3.0, -6.0, 0.4}, 0.0, 1e-13},
      {"near-circular", {1.0, 0.0, 0.0}, {0.0, 6.3, 0.01}, 0.0, 1e-11},
      {"eccentric ellipse", {0.3, 0.1, 0.05}, {-3.0, 15.0, 1.0}, 0.0, 1e-12},
      {"planar-ish ellipse", {1.2, 0.4, 1e-9}, {-2.0, 5.0, 2e-9}, 0.0, 1e-13},
      {"exactly planar", {1.2, 0.4, 0.0}, {-2.0, 5.0, 0.0}, 0.0, 1e-13},
      {"planar retrograde", {1.2, 0.4, 0.0}, {2.0, -5.0, 0.0}, 0.0, 1e-13},
      {"hyperbola outwards", {1.0, 0.2, -0.3}, {4.0, 9.0, 1.0}, 0.0, 1e-13},
      {"hyperbola inwards", {-3.0, 1.0, 0.5}, {6.0, -2.0, 1.0}, 0.0, 1e-13},
      {"retrograde hyperbola", {0.5, 0.5, 0.5}, {-12.0, 3.0, -2.0}, 0.0, 1e-13},
  };
  const double t = 3.25;
  for (const auto& c : cases) {
    const Elements el = elements_of(c.X, c.V, t, c.m);
    EXPECT_GT(std::fabs(el.e - 1.0), 1e-6) << c.name;
    Vec3 X{};
    Vec3 V{};
    state_from_conic(kSunGm, c.m, el, t, X, V);
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(X[k], c.X[k], c.tol * norm(c.X)) << c.name << " axis " << k;
      EXPECT_NEAR(V[k], c.V[k], c.tol * norm(c.V)) << c.name << " axis " << k;
    }
    EXPECT_GE(el.i, 0.0) << c.name;
    EXPECT_LE(el.i, M_PI) << c.name;
  }
}

// Elements in, elements out: an ellipse observed within half a period of its perihelion
// gives back q, e, i, node, T and argper (up to whole turns).
TEST(ConicFromState, RecoversTheElementsOfStateFromConic) {
  const Elements in{1.4, 0.37, 0.6, -2.1, 5.0, 11.0};
  const double a = in.q / (1.0 - in.e);
  const double period = kTwoPi * std::sqrt(a * a * a / kSunGm);
  for (const double frac : {-0.45, -0.1, 0.0, 0.2, 0.49}) {
    const double t = in.T + frac * period;
    Vec3 X{};
    Vec3 V{};
    state_from_conic(kSunGm, 0.0, in, t, X, V);
    const Elements out = elements_of(X, V, t, 0.0);
    EXPECT_NEAR(out.q, in.q, 1e-13) << frac;
    EXPECT_NEAR(out.e, in.e, 1e-14) << frac;
    EXPECT_NEAR(out.i, in.i, 1e-14) << frac;
    EXPECT_NEAR(out.node, in.node, 1e-14) << frac;
    EXPECT_NEAR(out.T, in.T, 1e-12) << frac;
    const double turns = (out.argper - in.argper) / kTwoPi;
    EXPECT_NEAR(turns, std::round(turns), 1e-14) << frac;
    EXPECT_LT(std::fabs(out.argper), 2.0 * kTwoPi);
    if (frac < 0.0) {
      EXPECT_GT(out.T, t) << "moving inwards: perihelion still ahead";
    }
  }
}

// A state exactly at the perihelion (r . v = 0) has T = t and argper equal to the
// argument of latitude.
TEST(ConicFromState, PerihelionStateGivesTEqualsT) {
  const double t = -4.5;
  const Vec3 X{0.0, 1.2, 0.0};
  const Vec3 V{-7.0, 0.0, 1.5};
  const Elements el = elements_of(X, V, t, 0.0);
  EXPECT_EQ(el.T, t);
  // Argument of latitude of the body, measured from the node conic_from_state found.
  const double Xu = std::cos(el.node) * X[0] + std::sin(el.node) * X[1];
  const double Yu = std::cos(el.i) * (std::cos(el.node) * X[1] - std::sin(el.node) * X[0]) +
                    std::sin(el.i) * X[2];
  EXPECT_EQ(el.argper, std::atan2(Yu, Xu));
  EXPECT_NEAR(el.q, 1.2, 1e-15);
}

// Within 1e-6 of e = 1 the orbit comes back as the parabola with the same semi-latus
// rectum p = |r x v|^2 / mu and the same plane: e = 1 exactly, q = p/2, and state_from_conic
// returns the same position with the parabolic speed sqrt(2 mu / r).
TEST(ConicFromState, NearParabolicStateBecomesTheParabola) {
  const Vec3 X{0.8, -0.3, 0.4};
  const Vec3 dir{0.2, 0.9, -0.1};  // not along X: r . v > 0
  const double r = norm(X);
  const double m = 2e-5;
  const double mu = kSunGm + m;
  for (const double scale : {1.0 - 2e-7, 1.0 - 3e-8, 1.0, 1.0 + 3e-8, 1.0 + 2e-7}) {
    const double speed = std::sqrt(2.0 * mu / r) * scale;
    const double dn = norm(dir);
    const Vec3 V{dir[0] / dn * speed, dir[1] / dn * speed, dir[2] / dn * speed};
    const Elements el = elements_of(X, V, 0.0, m);
    const Vec3 h = cross(X, V);
    const double p = dot(h, h) / mu;
    EXPECT_EQ(el.e, 1.0) << "scale - 1 = " << scale - 1.0;
    EXPECT_NEAR(el.q, p / 2.0, 1e-15 * p);
    Vec3 X1{};
    Vec3 V1{};
    state_from_conic(kSunGm, m, el, 0.0, X1, V1);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(X1[k], X[k], 1e-13) << "axis " << k;
    EXPECT_NEAR(norm(V1), std::sqrt(2.0 * mu / r), 1e-13 * speed);
    const Vec3 h1 = cross(X1, V1);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(h1[k], h[k], 1e-12 * norm(h)) << "axis " << k;
  }
}

// An exact parabola (q = 1) at true anomaly +-120 deg, beyond the latus rectum: r = 4,
// f = 120 deg (argper = u - f = 0 in the plane z = 0) and, with D = tan 60 deg = sqrt 3,
// t - T = sqrt(2 q^3 / mu) (D + D^3 / 3) = 2 sqrt(3) sqrt(2 / mu).
TEST(ConicFromState, ParabolaBeyondTheLatusRectum) {
  const double p = 2.0;
  for (const double sign : {1.0, -1.0}) {
    const double f = sign * 2.0 * M_PI / 3.0;
    const double r = p / (1.0 + std::cos(f));
    const double w = std::sqrt(kSunGm / p);
    const Vec3 X{r * std::cos(f), r * std::sin(f), 0.0};
    const Vec3 V{-std::sin(f) * w, (std::cos(f) + 1.0) * w, 0.0};
    const double t = 1.0;
    const Elements el = elements_of(X, V, t, 0.0);
    EXPECT_EQ(el.e, 1.0);
    EXPECT_NEAR(el.q, 1.0, 1e-15);
    EXPECT_NEAR(std::remainder(el.node + el.argper, kTwoPi), 0.0, 1e-14)
        << "longitude of perihelion";
    EXPECT_NEAR(el.T, t - sign * 2.0 * std::sqrt(3.0) * std::sqrt(2.0 / kSunGm), 1e-13);
  }
}

}  // namespace
}  // namespace kalventro
