// Elements to state vector: perihelion states of the three branches, the branch window
// around e = 1, periodicity, and analytic positions at known anomalies.
#include "kepler/state_from_conic.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "core/constants.hpp"
#include "core/vec3.hpp"

namespace kalventro {
namespace {


void expect_vec_near(const Vec3& got, const Vec3& want, double tol, const char* what) {
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], want[c], tol) << what << " axis " << c;
}

struct PerihelionCase {
  double e;
  double speed;  // expected perihelion speed for q = 1.3, AU/yr
  double tol;    // relative; 1 - e^2 loses digits as e nears 1
};

// At t = T every branch puts the body at the perihelion, moving perpendicular to it with
// the vis-viva speed sqrt(mu (1 + e) / q) (sqrt(2 mu / q) for the parabola). The window
// |e - 1| < 1e-6 is parabolic: 1 +- 5e-7 give the parabolic speed, 1 +- 2e-6 their own
// (the two speeds differ by (e - 1)/4 relative, far above the rounding there).
TEST(StateFromConic, PerihelionStateInEachBranch) {
  const double q = 1.3;
  const double m = 1e-4;
  const double mu = kSunGm + m;
  const double parabolic = std::sqrt(2.0 * mu / q);
  auto vis_viva = [&](double e) { return std::sqrt(mu * (1.0 + e) / q); };
  const PerihelionCase cases[] = {
      {0.0, vis_viva(0.0), 1e-15},
      {0.5, vis_viva(0.5), 1e-15},
      {1.0, parabolic, 1e-15},
      {1.0 + 5e-7, parabolic, 1e-15},
      {1.0 - 5e-7, parabolic, 1e-15},
      {1.0 + 2e-6, vis_viva(1.0 + 2e-6), 1e-10},
      {1.0 - 2e-6, vis_viva(1.0 - 2e-6), 1e-10},
      {2.5, vis_viva(2.5), 1e-15},
  };
  for (const auto& c : cases) {
    Vec3 X{};
    Vec3 V{};
    state_from_conic(kSunGm, m, {q, c.e, 0.0, 0.0, 0.0, 7.0}, 7.0, X, V);
    expect_vec_near(X, {q, 0.0, 0.0}, c.tol * q, "position");
    EXPECT_NEAR(V[0], 0.0, 1e-15) << "e - 1 = " << c.e - 1.0;
    EXPECT_NEAR(V[1], c.speed, c.tol * c.speed) << "e - 1 = " << c.e - 1.0;
    if (c.speed != parabolic) {
      EXPECT_GT(std::fabs(V[1] - parabolic), 2.5e-7 * parabolic) << "not the parabolic branch";
    }
    EXPECT_EQ(V[2], 0.0);
  }
  // Inside the window the value of e is not used at all.
  Vec3 Xp{}, Vp{}, Xw{}, Vw{};
  state_from_conic(kSunGm, m, {q, 1.0, 0.4, 1.1, -2.0, 0.0}, 0.37, Xp, Vp);
  for (const double e : {1.0 + 5e-7, 1.0 - 5e-7}) {
    state_from_conic(kSunGm, m, {q, e, 0.4, 1.1, -2.0, 0.0}, 0.37, Xw, Vw);
    EXPECT_EQ(Xw, Xp);
    EXPECT_EQ(Vw, Vp);
  }
}

// The rotation: at perihelion the position has length q along P, the velocity is
// perpendicular to it, and the angular momentum points along (sin i sin node,
// -sin i cos node, cos i).
TEST(StateFromConic, RotationToTheReferenceFrame) {
  const double i = 2.2;  // retrograde
  const double node = -0.7;
  const double argper = 4.0;
  for (const double e : {0.3, 1.0, 1.8}) {
    Vec3 X{};
    Vec3 V{};
    state_from_conic(kSunGm, 0.0, {0.8, e, i, node, argper, 1.0}, 1.0, X, V);
    EXPECT_NEAR(norm(X), 0.8, 1e-15);
    EXPECT_NEAR(dot(X, V), 0.0, 1e-13);
    const Vec3 h = cross(X, V);
    const double hn = norm(h);
    expect_vec_near({h[0] / hn, h[1] / hn, h[2] / hn},
                    {std::sin(i) * std::sin(node), -std::sin(i) * std::cos(node), std::cos(i)},
                    1e-15, "orbit normal");
    // The perihelion direction P.
    const double Px = std::cos(node) * std::cos(argper) -
                      std::sin(node) * std::cos(i) * std::sin(argper);
    EXPECT_NEAR(X[0], 0.8 * Px, 1e-15);
  }
}

// Analytic positions in the orbital plane (i = node = argper = 0):
// ellipse half a period after T at the aphelion -a (1 + e); parabola at true anomaly 90 deg
// (Barker: t - T = sqrt(2 q^3 / mu) (1 + 1/3)) at (0, 2q); hyperbola at H = 1 at
// (a (e - cosh 1), a sqrt(e^2 - 1) sinh 1) with t - T = sqrt(a^3 / mu) (e sinh 1 - 1).
TEST(StateFromConic, KnownPositionsInEachBranch) {
  const double q = 0.9;
  Vec3 X{};
  Vec3 V{};

  const double e1 = 0.6;
  const double a1 = q / (1.0 - e1);
  const double period = kTwoPi * std::sqrt(a1 * a1 * a1 / kSunGm);
  state_from_conic(kSunGm, 0.0, {q, e1, 0.0, 0.0, 0.0, 0.0}, 0.5 * period, X, V);
  expect_vec_near(X, {-a1 * (1.0 + e1), 0.0, 0.0}, 1e-13, "aphelion");

  state_from_conic(kSunGm, 0.0, {q, 1.0, 0.0, 0.0, 0.0, 0.0},
                   std::sqrt(2.0 * q * q * q / kSunGm) * (4.0 / 3.0), X, V);
  expect_vec_near(X, {0.0, 2.0 * q, 0.0}, 1e-14, "parabola at 90 deg");
  // Before perihelion the body is below the apse line.
  state_from_conic(kSunGm, 0.0, {q, 1.0, 0.0, 0.0, 0.0, 0.0},
                   -std::sqrt(2.0 * q * q * q / kSunGm) * (4.0 / 3.0), X, V);
  expect_vec_near(X, {0.0, -2.0 * q, 0.0}, 1e-14, "parabola at -90 deg");

  const double e3 = 1.5;
  const double a3 = q / (e3 - 1.0);
  const double t3 = std::sqrt(a3 * a3 * a3 / kSunGm) * (e3 * std::sinh(1.0) - 1.0);
  const Vec3 want{a3 * (e3 - std::cosh(1.0)), a3 * std::sqrt(e3 * e3 - 1.0) * std::sinh(1.0), 0.0};
  state_from_conic(kSunGm, 0.0, {q, e3, 0.0, 0.0, 0.0, 0.0}, t3, X, V);
  expect_vec_near(X, want, 1e-13, "hyperbola at H = 1");
  state_from_conic(kSunGm, 0.0, {q, e3, 0.0, 0.0, 0.0, 0.0}, -t3, X, V);
  expect_vec_near(X, {want[0], -want[1], 0.0}, 1e-13, "hyperbola at H = -1");
  state_from_conic(kSunGm, 0.0, {q, e1, 0.0, 0.0, 0.0, 0.0}, -0.2 * period, X, V);
  EXPECT_LT(X[1], 0.0) << "ellipse shortly before perihelion";
}

// Energy and angular momentum of every state equal those of the elements:
// v^2/2 - mu/r = -mu (1 - e) / (2 q) and |r x v|^2 = mu q (1 + e). Near e = 1 (outside the
// parabolic window) the elliptic and hyperbolic formulas lose about eps / |1 - e| relative.
TEST(StateFromConic, StatesLieOnTheOrbitOfTheElements) {
  const double q = 1.7;
  const double m = 3e-6;
  const double mu = kSunGm + m;
  for (const double e : {0.0, 0.2, 0.9, 0.999, 1.0, 1.0001, 3.0}) {
    for (const double dt : {-40.0, -1.3, 0.01, 0.6, 25.0}) {
      Vec3 X{};
      Vec3 V{};
      state_from_conic(kSunGm, m, {q, e, 0.3, 2.0, 1.0, 10.0}, 10.0 + dt, X, V);
      const double r = norm(X);
      const double v2 = dot(V, V);
      const double energy = v2 / 2.0 - mu / r;
      const double scale = mu / r;
      const double want = (e == 1.0) ? 0.0 : -mu * (1.0 - e) / (2.0 * q);
      const double tol = (e == 1.0) ? 1e-14 : 2e-14 / std::fmin(std::fabs(1.0 - e), 0.1);
      EXPECT_NEAR(energy, want, tol * scale) << "e = " << e << " dt = " << dt;
      const Vec3 h = cross(X, V);
      const double h2 = mu * q * (1.0 + e);
      EXPECT_NEAR(dot(h, h), h2, tol * h2) << "e = " << e << " dt = " << dt;
    }
  }
}

// Whole revolutions later the state repeats (the mean anomaly loses whole turns before
// the solver sees it).
TEST(StateFromConic, WholePeriodsLaterGiveTheSameState) {
  const double q = 2.0;
  for (const double e : {0.05, 0.5, 0.93}) {
    const double a = q / (1.0 - e);
    const double period = kTwoPi * std::sqrt(a * a * a / kSunGm);
    for (const double t0 : {0.0, 0.37 * period, -0.2 * period}) {
      Vec3 X0{}, V0{}, X1{}, V1{};
      state_from_conic(kSunGm, 0.0, {q, e, 0.1, 0.2, 0.3, 0.0}, t0, X0, V0);
      state_from_conic(kSunGm, 0.0, {q, e, 0.1, 0.2, 0.3, 0.0}, t0 + 7.0 * period, X1, V1);
      expect_vec_near(X1, X0, 1e-11 * a, "position");
      expect_vec_near(V1, V0, 1e-11 * norm(V0), "velocity");
    }
  }
}

}  // namespace
}  // namespace kalventro
