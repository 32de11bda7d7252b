// The ordinary kick: direct pull and indirect term over the whole step.
#include "step/kick.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "core/constants.hpp"
#include "support/recorded_events.hpp"

namespace kalventro {
namespace {

using testing::RecordedEvents;

// The Earth's GM from the planet table's mass, AU^3/yr^2.
constexpr double kEarthGm = kSunGm * 3.04043264e-06;

class KickStepTest : public ::testing::Test {
 protected:
  KickStepTest() {
    bodies.planet_count = 1;
    bodies.count = 2;
    bodies.identity = {0, 1, 2};
    bodies.planet_number = {0, 3, 10};
    bodies.gm[1] = kEarthGm;
    bodies.hill_factor[1] = std::cbrt(kEarthGm / (3.0 * kSunGm));
    bodies.radius[1] = 6371.0 * kAuPerKm;
    place(1, {1.0, 0.0, 0.0}, {0.0, 6.2, 0.0});
    place(2, {1.0, 1.0, 0.0}, {-4.4, 0.0, 0.0});
  }

  void place(int k, const Vec3& x, const Vec3& v) {
    bodies.pos[k] = bodies.pos0[k] = x;
    bodies.vel[k] = bodies.vel0[k] = v;
    bodies.dist[k] = norm(x);
  }

  RecordedEvents events;
  RunSettings settings;
  Bodies bodies;
  StepLists lists;
};

TEST_F(KickStepTest, KickOfThePlanetOnATestBodyAtAKnownPlace) {
  // The planet at (1, 0, 0), the asteroid at (1, 1, 0), 1 AU from it: the planet pulls the
  // asteroid by GM / 1^2 along -y; the Sun, pulled by the planet with GM / 1^2 along +x,
  // drags the heliocentric frame, which the asteroid feels as GM along -x. Over a step dt
  // the velocity changes by dt GM (-1, -1, 0), and the planet feels nothing of the massless
  // asteroid. Either sign of the step.
  for (double dt : {0.02, -0.02}) {
    const Bodies before = bodies;
    kick_step(settings, bodies, lists, dt, 1.0, events);
    const double dv = dt * kEarthGm;
    // Added to a speed of 4.4 AU/yr, the kick is known to that speed's rounding.
    EXPECT_NEAR(bodies.vel[2][0], before.vel[2][0] - dv, 4e-15) << "dt " << dt;
    EXPECT_DOUBLE_EQ(bodies.vel[2][1], -dv) << "dt " << dt;
    EXPECT_EQ(bodies.vel[2][2], 0.0);
    EXPECT_EQ(bodies.vel[1], before.vel[1]);
    EXPECT_EQ(bodies.pos, before.pos);
    EXPECT_EQ(lists.skip_first_half.size(), 0);
    EXPECT_EQ(lists.skip_second_half.size(), 0);
    EXPECT_EQ(lists.collision_pairs.size(), 0);
    bodies = before;
  }
}

TEST_F(KickStepTest, RemovedBodyIsNeitherKickedNorCarried) {
  // Put the asteroid right next to the planet: it would be an encounter if it were not removed.
  place(2, {1.001, 0.0, 0.0}, {0.0, 6.2, 0.0});
  lists.removals.add(2);
  const Bodies before = bodies;
  kick_step(settings, bodies, lists, 0.02, 1.0, events);
  EXPECT_EQ(bodies.vel, before.vel);
  EXPECT_EQ(bodies.pos, before.pos);
  EXPECT_EQ(lists.skip_second_half.size(), 0);
  EXPECT_TRUE(events.passages.empty());
}

TEST_F(KickStepTest, PairWithinThreeHillRadiiAtTheStartIsCarriedByTheEncounterIntegration) {
  // 1.5 Earth Hill radii from the planet at the start of the step, moving with it: the pair is
  // integrated through the step instead of kicked (a kick never moves a body; the integration
  // leaves it at its end-of-step place), ends within two Hill radii without a collision, and
  // both half drifts around the step leave the asteroid alone.
  place(2, {1.015, 0.0, 0.0}, bodies.vel[1]);
  const Bodies before = bodies;
  kick_step(settings, bodies, lists, 0.02, 1.0, events);
  EXPECT_NE(bodies.pos[2], before.pos[2]);
  ASSERT_EQ(lists.skip_second_half.size(), 1);
  EXPECT_EQ(lists.skip_second_half[1], 2);
  ASSERT_EQ(lists.skip_first_half.size(), 1);
  EXPECT_EQ(lists.skip_first_half[1], 2);
  EXPECT_EQ(lists.collision_pairs.size(), 0);
  EXPECT_TRUE(events.collisions.empty());
}

// The tables take several planets, and the kick then pulls each by the others in the
// heliocentric frame: GM_i (x_i - x_k) / |x_i - x_k|^3 on body k, less the Sun's own pull
// towards body i, GM_i x_i / |x_i|^3. Two planets 1 and 2 AU from the Sun at right angles.
TEST_F(KickStepTest, PlanetsPullEachOtherWithTheIndirectTerm) {
  constexpr double kJupiterGm = kSunGm * 9.54791938e-04;
  bodies.planet_count = 2;
  bodies.count = 2;
  bodies.gm[2] = kJupiterGm;
  place(2, {0.0, 2.0, 0.0}, {-4.4, 0.0, 0.0});
  const Bodies before = bodies;
  const double dt = 0.02;
  kick_step(settings, bodies, lists, dt, 1.0, events);
  const double d3 = std::pow(5.0, 1.5);  // |x_1 - x_2| = sqrt(5)
  const Vec3 on_second = {kEarthGm * (1.0 / d3 - 1.0), kEarthGm * (-2.0 / d3), 0.0};
  const Vec3 on_first = {kJupiterGm * (-1.0 / d3), kJupiterGm * (2.0 / d3 - 2.0 / 8.0), 0.0};
  for (int c = 0; c < 3; ++c) {
    EXPECT_NEAR(bodies.vel[2][c], before.vel[2][c] + dt * on_second[c], 1e-15) << c;
    EXPECT_NEAR(bodies.vel[1][c], before.vel[1][c] + dt * on_first[c], 1e-15) << c;
  }
  EXPECT_EQ(bodies.pos, before.pos);
}

// Two planets and an asteroid far from both: each planet pulls the asteroid, GM_i (x_i - x) /
// |x_i - x|^3, less the Sun's pull towards it, GM_i x_i / |x_i|^3; the asteroid's two kicks are
// summed from zero in slot order and then added to its velocity, and the planets kick each other
// from the same positions. Worked out here term by term in that order, the kick must agree to the
// bit, for planets and an asteroid in every octant and at every distance the table gives.
TEST(KickTwoPlanets, EqualsTheFormulaWorkedByHand) {
  constexpr double kJupiterGm = kSunGm * 9.54791938e-04;
  constexpr double kSaturnGm = kSunGm * 2.8588598e-04;
  struct Case {
    Vec3 jupiter, saturn, asteroid;
    double dt;
  };
  const Case cases[] = {
      {{5.2, 0.0, 0.0}, {0.0, 9.5, 0.0}, {1.0, 1.0, 0.1}, 0.1},
      {{-3.1, 4.2, 0.12}, {8.3, -4.9, -0.3}, {0.3, -0.9, 0.05}, 0.1},
      {{4.95, -0.3, -0.11}, {-9.9, 0.2, 0.4}, {-2.2, 2.4, -1.3}, -0.1},
      {{0.7, 5.1, 0.02}, {6.6, 6.9, 0.1}, {-30.0, 12.0, 7.0}, 0.5},
      {{-5.3, -1.0, 0.0}, {-7.0, -6.1, 0.25}, {2.5e-3, -3e-3, 1e-3}, 0.01},
  };
  for (const Case& c : cases) {
    RecordedEvents events;
    RunSettings settings;
    StepLists lists;
    Bodies b;
    b.planet_count = 2;
    b.count = 3;
    b.identity = {0, 1, 2, 3};
    b.planet_number = {0, 5, 6, 10};
    b.gm[1] = kJupiterGm;
    b.gm[2] = kSaturnGm;
    const Vec3 pos[] = {{}, c.jupiter, c.saturn, c.asteroid};
    const Vec3 vel[] = {{}, {0.1, 2.7, 0.01}, {-2.0, 0.3, 0.02}, {-4.4, 3.3, 0.5}};
    for (int k = 1; k <= 3; ++k) {
      b.pos[k] = b.pos0[k] = pos[k];
      b.vel[k] = b.vel0[k] = vel[k];
      b.dist[k] = norm(pos[k]);
      b.hill_factor[k] = k <= 2 ? std::cbrt(b.gm[k] / (3.0 * kSunGm)) : 0.0;
    }
    const Bodies before = b;
    kick_step(settings, b, lists, c.dt, 1.0, events);

    Vec3 g[3];
    Vec3 kick{0.0, 0.0, 0.0};
    for (int i = 1; i <= 2; ++i) {
      const double r3 = before.dist[i] * before.dist[i] * before.dist[i];
      const Vec3 dd = difference(pos[i], pos[3]);
      const double d = std::sqrt((dd[0] * dd[0] + dd[1] * dd[1]) + dd[2] * dd[2]);
      for (int a = 0; a < 3; ++a) {
        g[i][a] = before.gm[i] * pos[i][a] / r3;
        kick[a] += c.dt * (before.gm[i] * dd[a] / (d * d * d) - g[i][a]);
      }
    }
    const Vec3 dd12 = difference(pos[1], pos[2]);
    const double d12 = std::sqrt((dd12[0] * dd12[0] + dd12[1] * dd12[1]) + dd12[2] * dd12[2]);
    const double d12_3 = d12 * d12 * d12;
    for (int a = 0; a < 3; ++a) {
      EXPECT_EQ(b.vel[3][a], vel[3][a] + kick[a]) << "asteroid axis " << a << " at " << c.asteroid[0];
      EXPECT_EQ(b.vel[2][a], vel[2][a] + c.dt * (kJupiterGm * dd12[a] / d12_3 - g[1][a])) << a;
      EXPECT_EQ(b.vel[1][a], vel[1][a] + c.dt * (-kSaturnGm * dd12[a] / d12_3 - g[2][a])) << a;
    }
    EXPECT_EQ(b.pos, before.pos);
    EXPECT_TRUE(events.passages.empty());
    EXPECT_EQ(lists.skip_second_half.size(), 0);
  }
}

// An asteroid within three Hill radii of two planets at once is carried through the step by the
// encounter with the first of them in slot order, and the second kicks it as any other planet
// does: its velocity is the one-planet encounter's plus the second planet's ordinary kick, to the
// bit, and its position the encounter's.
TEST(KickTwoPlanets, NearBothTheFirstCarriesItAndTheSecondKicksIt) {
  constexpr double kJupiterGm = kSunGm * 9.54791938e-04;
  constexpr double kSaturnGm = kSunGm * 2.8588598e-04;
  const double dt = 0.1;
  const auto setup = [&](int planets) {
    Bodies b;
    b.planet_count = planets;
    b.count = planets + 1;
    const int ast = planets + 1;
    b.identity[1] = 1;
    b.identity[ast] = ast;
    b.planet_number[1] = 5;
    b.planet_number[ast] = 10;
    b.gm[1] = kJupiterGm;
    b.radius[1] = 69911.0 * kAuPerKm;
    b.hill_factor[1] = std::cbrt(kJupiterGm / (3.0 * kSunGm));
    const auto place = [&b](int k, const Vec3& x, const Vec3& v) {
      b.pos[k] = b.pos0[k] = x;
      b.vel[k] = b.vel0[k] = v;
      b.dist[k] = norm(x);
    };
    place(1, {5.2, 0.0, 0.0}, {0.0, 2.75, 0.0});
    place(ast, {5.2, 0.3, 0.0}, {0.4, 2.0, 0.05});
    if (planets == 2) {
      b.identity[2] = 2;
      b.planet_number[2] = 6;
      b.gm[2] = kSaturnGm;
      b.radius[2] = 58232.0 * kAuPerKm;
      b.hill_factor[2] = std::cbrt(kSaturnGm / (3.0 * kSunGm));
      place(2, {5.2, 0.9, 0.1}, {-0.5, 2.6, 0.0});  // 0.6 AU from the asteroid: inside 3 R_H
    }
    return b;
  };
  RunSettings settings;
  RecordedEvents events1, events2;
  StepLists lists1, lists2;
  Bodies one = setup(1), two = setup(2);
  const Bodies before = two;
  kick_step(settings, one, lists1, dt, 1.0, events1);
  kick_step(settings, two, lists2, dt, 1.0, events2);
  ASSERT_TRUE(lists1.skip_second_half.contains(2));
  ASSERT_EQ(lists2.skip_second_half.size(), 1);
  EXPECT_TRUE(lists2.skip_second_half.contains(3));
  EXPECT_EQ(two.pos[3], one.pos[2]);
  const Vec3 dd = difference(before.pos[2], before.pos[3]);
  const double d = norm(dd);
  const double r3 = before.dist[2] * before.dist[2] * before.dist[2];
  for (int c = 0; c < 3; ++c) {
    const double g = kSaturnGm * before.pos[2][c] / r3;
    EXPECT_EQ(two.vel[3][c], one.vel[2][c] + dt * (kSaturnGm * dd[c] / (d * d * d) - g)) << c;
  }
}

}  // namespace
}  // namespace kalventro
