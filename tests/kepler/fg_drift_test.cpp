// f and g propagation of one body: the 0.99 eccentricity limit, agreement with the analytic
// orbit forwards and backwards, conservation of energy and angular momentum, dt = 0.
#include "kepler/fg_drift.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "core/constants.hpp"
#include "core/vec3.hpp"
#include "kepler/state_from_conic.hpp"
#include "kepler/vis_viva.hpp"

namespace kalventro {
namespace {

// Semi-major axis from the energy, as the only caller computes it.
double semi_major_axis(const Vec3& X, const Vec3& V, double mu) {
  return vis_viva_a(norm(X), dot(V, V), mu);
}

// A body at the perihelion of an orbit with a = 1 AU, r = 0.01 AU: ec = 1 - 0.01 is the
// double 0.99 and x . v = 0, so the computed e is exactly 0.99 and the body is moved. A
// radial velocity component of 6.28e-5 AU/yr makes e sin E0 about 1e-7 and e a few ulps
// above 0.99: refused with flag 1, nothing touched.
TEST(FgDrift, EccentricityLimitIsInclusive) {
  const double mu = kSunGm + 2e-6;
  const double a = 1.0;
  const double r0 = 0.01;
  const double vp = std::sqrt(mu * (2.0 / r0 - 1.0 / a));  // perihelion speed, AU/yr

  Vec3 pos{r0, 0.0, 0.0};
  Vec3 vel{0.0, vp, 0.0};
  double r = r0;
  double e = 0.0;
  int flag = -1;
  drift_fg_elliptic(mu, a, 0.01, pos, vel, r, e, flag);
  ASSERT_EQ(e, 0.99);
  EXPECT_EQ(flag, 0);
  EXPECT_GT(pos[1], 0.0) << "moved forwards along the orbit";
  EXPECT_EQ(r, norm(pos));
  EXPECT_NEAR(dot(vel, vel) / 2.0 - mu / r, -mu / (2.0 * a), 1e-10 * mu / r);

  pos = {r0, 0.0, 0.0};
  vel = {6.28e-5, vp, 0.0};
  const Vec3 pos0 = pos;
  const Vec3 vel0 = vel;
  r = r0;
  drift_fg_elliptic(mu, a, 0.01, pos, vel, r, e, flag);
  ASSERT_GT(e, 0.99);
  EXPECT_LT(e, 0.99 + 1e-13);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(pos, pos0);
  EXPECT_EQ(vel, vel0);
  EXPECT_EQ(r, r0);
}

struct OrbitCase {
  double q;   // perihelion distance, AU
  double e;
  double m;   // the body's own GM, AU^3/yr^2
  double t0;  // time after perihelion of the start, yr
};

// Planet-like and eccentric orbits, moved forwards and backwards by spans from a day to
// several revolutions: the result is state_from_conic's state at the later time (state_from_conic
// serves as the reference up to e = 0.9, where Kepler's equation solver always settles), and the
// energy and the angular momentum vector keep their starting values.
TEST(FgDrift, FollowsTheKeplerOrbitAndConserves) {
  const OrbitCase cases[] = {
      {0.98, 0.0167, 3e-6, 0.3}, {0.31, 0.2056, 5e-7, -0.05}, {4.95, 0.0489, 3.8e-2, 2.0},
      {1.2, 0.6, 0.0, 0.4},      {0.2, 0.9, 0.0, 1.0},        {0.05, 0.99, 0.0, 0.5},
  };
  const double spans[] = {0.00274, -0.1, 0.9, -2.5, 13.0};
  const double inc = 0.3, node = -1.2, argper = 2.6;
  for (const auto& c : cases) {
    const double mu = kSunGm + c.m;
    for (const double dt : spans) {
      Vec3 pos{};
      Vec3 vel{};
      state_from_conic(kSunGm, c.m, {c.q, c.e, inc, node, argper, 0.0}, c.t0, pos, vel);
      const double a = semi_major_axis(pos, vel, mu);
      double r = norm(pos);
      const double energy0 = dot(vel, vel) / 2.0 - mu / r;
      const Vec3 h0 = cross(pos, vel);
      const double scale = mu / r;
      double e = 0.0;
      int flag = -1;
      drift_fg_elliptic(mu, a, dt, pos, vel, r, e, flag);
      ASSERT_EQ(flag, 0);
      EXPECT_NEAR(e, c.e, 1e-12);
      EXPECT_EQ(r, norm(pos));
      const double tol = 1e-13 / (1.0 - c.e);
      EXPECT_NEAR(dot(vel, vel) / 2.0 - mu / r, energy0, tol * scale)
          << "e = " << c.e << " dt = " << dt;
      const Vec3 h1 = cross(pos, vel);
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(h1[k], h0[k], tol * norm(h0)) << "e = " << c.e;
      if (c.e > 0.9) continue;
      Vec3 Xa{};
      Vec3 Va{};
      state_from_conic(kSunGm, c.m, {c.q, c.e, inc, node, argper, 0.0}, c.t0 + dt, Xa, Va);
      for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(pos[k], Xa[k], 1e-11 * norm(Xa)) << "e = " << c.e << " dt = " << dt;
        EXPECT_NEAR(vel[k], Va[k], 1e-11 * norm(Va)) << "e = " << c.e << " dt = " << dt;
      }
    }
  }
}

// dt = 0 gives back the state to within the Kepler solver's tolerance.
TEST(FgDrift, ZeroSpanReturnsTheState) {
  Vec3 pos{};
  Vec3 vel{};
  state_from_conic(kSunGm, 0.0, {1.3, 0.4, 0.2, 0.1, -0.5, 0.0}, 0.77, pos, vel);
  const Vec3 pos0 = pos;
  const Vec3 vel0 = vel;
  double r = norm(pos);
  double e = 0.0;
  int flag = -1;
  drift_fg_elliptic(kSunGm, semi_major_axis(pos, vel, kSunGm), 0.0, pos, vel, r, e, flag);
  EXPECT_EQ(flag, 0);
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(pos[k], pos0[k], 1e-14 * norm(pos0));
    EXPECT_NEAR(vel[k], vel0[k], 1e-14 * norm(vel0));
  }
}

}  // namespace
}  // namespace kalventro
