// Epoch alignment of the planets: zero epoch difference, a single planet carried over
// -36.6 days (46 steps), small-body slots untouched, and a planet that drift_fg_elliptic refuses.
#include "system/epoch_alignment.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "core/constants.hpp"
#include "core/vec3.hpp"
#include "kepler/fg_drift.hpp"
#include "kepler/state_from_conic.hpp"
#include "kepler/vis_viva.hpp"

namespace kalventro {
namespace {

constexpr double kT0 = 2451400.5;  // common epoch of the planet table, Julian day

// Earth-like planet in slot 1 (GM in AU^3/yr^2 of about 3e-6 solar masses), placed by
// state_from_conic at time 0 of its orbit; an asteroid in slot 2 and filler values in slots 3..5
// that align_planets_to_epoch must leave alone.
struct System {
  Bodies bodies;
  double q = 0.9833, e = 0.0167, inc = 0.001, node = -0.2, argper = 1.99, T = -0.1;
  System() {
    bodies.planet_count = 1;
    bodies.count = 2;
    bodies.gm[1] = 1.1847e-4;
    state_from_conic(kSunGm, bodies.gm[1], {q, e, inc, node, argper, T}, 0.0, bodies.pos[1],
                     bodies.vel[1]);
    bodies.dist[1] = norm(bodies.pos[1]);
    for (int k = 2; k <= kSlots; ++k) {
      bodies.pos[k] = {1.5 + k, -0.5, 0.1};
      bodies.vel[k] = {2.0, 4.0 + k, -0.2};
      bodies.dist[k] =
          7.0 * k;  // deliberately not |pos|: align_planets_to_epoch must not recompute it
      bodies.epoch_jd[k] = kT0;
    }
    bodies.epoch_jd[1] = kT0;
  }
};

void expect_small_bodies_untouched(const Bodies& got, const Bodies& want) {
  for (int k = 2; k <= kSlots; ++k) {
    EXPECT_EQ(got.pos[k], want.pos[k]) << "slot " << k;
    EXPECT_EQ(got.vel[k], want.vel[k]) << "slot " << k;
    EXPECT_EQ(got.dist[k], want.dist[k]) << "slot " << k;
  }
}

// Same epoch: ten steps of zero length give back the planet within the Kepler solver's
// tolerance, with dist equal to |pos|.
TEST(AlignPlanets, ZeroEpochDifferenceKeepsTheState) {
  System s;
  const Bodies before = s.bodies;
  align_planets_to_epoch(s.bodies, kT0);
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(s.bodies.pos[1][k], before.pos[1][k], 1e-14);
    EXPECT_NEAR(s.bodies.vel[1][k], before.vel[1][k], 1e-13);
  }
  EXPECT_EQ(s.bodies.dist[1], norm(s.bodies.pos[1]));
  expect_small_bodies_untouched(s.bodies, before);
}

// The asteroid's epoch 36.6 days before the planets': N = 36 + 10 = 46 steps of
// -36.6 / 365.25 / 46 yr. With a single planet the kick adds nothing, so the result is
// bit for bit 46 drift_fg_elliptic drifts of that length (as 45 or 47 steps are not), and to high
// accuracy the planet's two-body state 36.6 days earlier.
TEST(AlignPlanets, SinglePlanetIsCarriedBackBy46Drifts) {
  System s;
  s.bodies.epoch_jd[2] = kT0 - 36.6;
  const Bodies before = s.bodies;
  align_planets_to_epoch(s.bodies, kT0);
  expect_small_bodies_untouched(s.bodies, before);

  // The epoch difference as align_planets_to_epoch sees it: the Julian days differ by 36.6 only to
  // within their rounding (about 5e-10 day).
  const double dT = before.epoch_jd[2] - kT0;
  auto drifts = [&](int n) {
    Bodies b = before;
    const double h = (dT / 365.25) / n;
    for (int step = 0; step < n; ++step) {
      const double mu = kSunGm + b.gm[1];
      const double a = vis_viva_a(b.dist[1], dot(b.vel[1], b.vel[1]), mu);
      double e = 0.0;
      int flag = 0;
      drift_fg_elliptic(mu, a, h, b.pos[1], b.vel[1], b.dist[1], e, flag);
    }
    return b;
  };
  const Bodies mine = drifts(46);
  EXPECT_EQ(s.bodies.pos[1], mine.pos[1]);
  EXPECT_EQ(s.bodies.vel[1], mine.vel[1]);
  EXPECT_EQ(s.bodies.dist[1], mine.dist[1]);
  EXPECT_NE(s.bodies.pos[1], drifts(45).pos[1]);
  EXPECT_NE(s.bodies.pos[1], drifts(47).pos[1]);

  Vec3 X{};
  Vec3 V{};
  state_from_conic(kSunGm, s.bodies.gm[1], {s.q, s.e, s.inc, s.node, s.argper, s.T}, dT / 365.25, X,
                   V);
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(s.bodies.pos[1][k], X[k], 5e-12);
    EXPECT_NEAR(s.bodies.vel[1][k], V[k], 5e-11);
  }
  EXPECT_EQ(s.bodies.dist[1], norm(s.bodies.pos[1]));
}

// Two planets: a planet on an orbit that drift_fg_elliptic refuses (e above 0.99) keeps its
// position through every drift but is still kicked by the other planet; that one moves on.
TEST(AlignPlanets, RefusedPlanetStaysButIsKicked) {
  System s;
  s.bodies.planet_count = 2;
  s.bodies.count = 3;
  s.bodies.gm[2] = 1e-3;
  state_from_conic(kSunGm, s.bodies.gm[2], {0.02, 0.995, 0.0, 0.0, 0.0, 0.0}, 0.001,
                   s.bodies.pos[2], s.bodies.vel[2]);
  s.bodies.dist[2] = norm(s.bodies.pos[2]);
  s.bodies.epoch_jd[3] = kT0 + 3.0;  // 13 steps of 3/13 days
  const Bodies before = s.bodies;
  align_planets_to_epoch(s.bodies, kT0);
  EXPECT_EQ(s.bodies.pos[2], before.pos[2]);
  EXPECT_EQ(s.bodies.dist[2], before.dist[2]);
  EXPECT_NE(s.bodies.vel[2], before.vel[2]);
  EXPECT_GT(norm(difference(s.bodies.pos[1], before.pos[1])), 0.04);  // about 3 days at 6.2 AU/yr = 0.05 AU
  for (int k = 3; k <= kSlots; ++k) {
    EXPECT_EQ(s.bodies.pos[k], before.pos[k]);
    EXPECT_EQ(s.bodies.vel[k], before.vel[k]);
  }
}

}  // namespace
}  // namespace kalventro
