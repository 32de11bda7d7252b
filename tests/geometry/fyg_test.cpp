// f and g propagation of one slot: the 0.99 eccentricity limit, agreement with the analytic
// orbit forwards and backwards, conservation of energy and angular momentum, dt = 0.
#include "geometry/fyg.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "kepler/constants.hpp"
#include "kepler/ephem1.hpp"
#include "run/vec3.hpp"

namespace kalventro {
namespace {

// Semi-major axis from the energy, as the only caller computes it.
double vis_viva_a(const Vec3& X, const Vec3& V, double mu) {
  return 1.0 / (2.0 / norm(X) - dot(V, V) / mu);
}

// Slot 3 at the perihelion of an orbit with a = 1 AU, r = 0.01 AU: ec = 1 - 0.01 is the
// double 0.99 and x . v = 0, so the computed e is exactly 0.99 and the body is moved. A
// radial velocity component of 6.28e-5 AU/yr makes e sin E0 about 1e-7 and e a few ulps
// above 0.99: refused with flag 1, nothing touched.
TEST(Fyg, EccentricityLimitIsInclusive) {
  Records rec;
  rec.pmass[3] = 2e-6;
  const double mu = rec.cte[2] + rec.pmass[3];
  const double a = 1.0;
  const double r0 = 0.01;
  const double vp = std::sqrt(mu * (2.0 / r0 - 1.0 / a));  // perihelion speed, AU/yr

  SlotVec3 pos{};
  SlotVec3 vel{};
  pos[3] = {r0, 0.0, 0.0};
  vel[3] = {0.0, vp, 0.0};
  double r = r0;
  double e = 0.0;
  int flag = -1;
  fyg(rec, pos, vel, 0.01, r, a, e, 3, flag);
  ASSERT_EQ(e, 0.99);
  EXPECT_EQ(flag, 0);
  EXPECT_GT(pos[3][1], 0.0) << "moved forwards along the orbit";
  EXPECT_EQ(r, norm(pos[3]));
  EXPECT_NEAR(dot(vel[3], vel[3]) / 2.0 - mu / r, -mu / (2.0 * a), 1e-10 * mu / r);

  pos[3] = {r0, 0.0, 0.0};
  vel[3] = {6.28e-5, vp, 0.0};
  const SlotVec3 pos0 = pos;
  const SlotVec3 vel0 = vel;
  r = r0;
  fyg(rec, pos, vel, 0.01, r, a, e, 3, flag);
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
// several revolutions: the result is ephem1's state at the later time (ephem1 serves as the
// reference up to e = 0.9, where Kepler's equation solver always settles), and the energy
// and the angular momentum vector keep their starting values.
TEST(Fyg, FollowsTheKeplerOrbitAndConserves) {
  const OrbitCase cases[] = {
      {0.98, 0.0167, 3e-6, 0.3}, {0.31, 0.2056, 5e-7, -0.05}, {4.95, 0.0489, 3.8e-2, 2.0},
      {1.2, 0.6, 0.0, 0.4},      {0.2, 0.9, 0.0, 1.0},         {0.05, 0.99, 0.0, 0.5},
  };
  const double spans[] = {0.00274, -0.1, 0.9, -2.5, 13.0};
  const double inc = 0.3, node = -1.2, argper = 2.6;
  for (const auto& c : cases) {
    Records rec;
    rec.pmass[2] = c.m;
    const double mu = rec.cte[2] + c.m;
    for (const double dt : spans) {
      SlotVec3 pos{};
      SlotVec3 vel{};
      ephem1(rec.cte[2], c.q, c.e, inc, node, argper, 0.0, c.t0, pos[2], vel[2], c.m);
      const double a = vis_viva_a(pos[2], vel[2], mu);
      double r = norm(pos[2]);
      const double energy0 = dot(vel[2], vel[2]) / 2.0 - mu / r;
      const Vec3 h0 = cross(pos[2], vel[2]);
      const double scale = mu / r;
      double e = 0.0;
      int flag = -1;
      fyg(rec, pos, vel, dt, r, a, e, 2, flag);
      ASSERT_EQ(flag, 0);
      EXPECT_NEAR(e, c.e, 1e-12);
      EXPECT_EQ(r, norm(pos[2]));
      const double tol = 1e-13 / (1.0 - c.e);
      EXPECT_NEAR(dot(vel[2], vel[2]) / 2.0 - mu / r, energy0, tol * scale)
          << "e = " << c.e << " dt = " << dt;
      const Vec3 h1 = cross(pos[2], vel[2]);
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(h1[k], h0[k], tol * norm(h0)) << "e = " << c.e;
      if (c.e > 0.9) continue;
      Vec3 Xa{};
      Vec3 Va{};
      ephem1(rec.cte[2], c.q, c.e, inc, node, argper, 0.0, c.t0 + dt, Xa, Va, c.m);
      for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(pos[2][k], Xa[k], 1e-11 * norm(Xa)) << "e = " << c.e << " dt = " << dt;
        EXPECT_NEAR(vel[2][k], Va[k], 1e-11 * norm(Va)) << "e = " << c.e << " dt = " << dt;
      }
    }
  }
}

// dt = 0 gives back the state to within the Kepler solver's tolerance; other slots are
// not touched.
TEST(Fyg, ZeroSpanReturnsTheState) {
  Records rec;
  SlotVec3 pos{};
  SlotVec3 vel{};
  for (int k = 1; k <= kSlots; ++k) {
    pos[k] = {0.1 * k, -0.2, 0.05};
    vel[k] = {1.0, 2.0 * k, -0.3};
  }
  ephem1(rec.cte[2], 1.3, 0.4, 0.2, 0.1, -0.5, 0.0, 0.77, pos[1], vel[1], 0.0);
  const SlotVec3 pos0 = pos;
  const SlotVec3 vel0 = vel;
  double r = norm(pos[1]);
  double e = 0.0;
  int flag = -1;
  fyg(rec, pos, vel, 0.0, r, vis_viva_a(pos[1], vel[1], rec.cte[2]), e, 1, flag);
  EXPECT_EQ(flag, 0);
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(pos[1][k], pos0[1][k], 1e-14 * norm(pos0[1]));
    EXPECT_NEAR(vel[1][k], vel0[1][k], 1e-14 * norm(vel0[1]));
  }
  for (int k = 2; k <= kSlots; ++k) {
    EXPECT_EQ(pos[k], pos0[k]);
    EXPECT_EQ(vel[k], vel0[k]);
  }
}

}  // namespace
}  // namespace kalventro
