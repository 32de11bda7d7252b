/*
 * Checks that remove_slot closes the gap a removed body leaves: later slots move down one place
 * with their values, count falls by one, and planet_count falls as well when the slot held the
 * planet. Each test fills a Bodies, removes one slot and reads back the slots, which are numbered
 * from 1.
 */
#include "system/removal.hpp"

#include <gtest/gtest.h>

namespace kalventro {
namespace {

// Three slots: a planet and two asteroids, each slot's values telling its identity.
void fill(Bodies& b) {
  b.planet_count = 1;
  b.count = 3;
  for (int k = 1; k <= 3; ++k) {
    b.identity[k] = k;
    b.gm[k] = k == 1 ? 1e-4 : 0.0;
    b.hill_factor[k] = k == 1 ? 0.01 : 0.0;
    b.dist[k] = 10.0 * k;
    b.radius[k] = k == 1 ? 4e-5 : 0.0;
    b.pos[k] = {1.0 * k, 2.0 * k, 3.0 * k};
    b.vel[k] = {-1.0 * k, -2.0 * k, -3.0 * k};
  }
}

TEST(RemoveSlot, RemovingThePlanetMovesTheAsteroidsDownAndKeepsTheirIdentity) {
  Bodies b;
  fill(b);
  // With count at 2 only slots 1 and 2 are in use, though slot 3 keeps its values.
  b.count = 2;
  remove_slot(b, 1);
  EXPECT_EQ(b.planet_count, 0);
  EXPECT_EQ(b.count, 1);
  EXPECT_EQ(b.identity[1], 2);
  EXPECT_EQ(b.dist[1], 20.0);
  EXPECT_EQ(b.pos[1], (Vec3{2.0, 4.0, 6.0}));
  EXPECT_EQ(b.vel[1], (Vec3{-2.0, -4.0, -6.0}));
  EXPECT_EQ(b.gm[1], 0.0);
  EXPECT_EQ(b.hill_factor[1], 0.0);
  EXPECT_EQ(b.radius[1], 0.0);
}

TEST(RemoveSlot, RemovingTheLastSlotOnlyLowersTheCount) {
  Bodies b;
  fill(b);
  const Bodies before = b;
  remove_slot(b, 3);
  EXPECT_EQ(b.planet_count, 1);
  EXPECT_EQ(b.count, 2);
  EXPECT_EQ(b.identity[1], 1);
  EXPECT_EQ(b.identity[2], 2);
  // Whole arrays are compared, so values left in slot 3 must be unchanged too.
  EXPECT_EQ(b.pos, before.pos);
  EXPECT_EQ(b.dist, before.dist);
}

TEST(RemoveSlot, RemovingAMiddleSlotKeepsTheOrderOfTheRest) {
  Bodies b;
  fill(b);
  remove_slot(b, 2);
  EXPECT_EQ(b.count, 2);
  EXPECT_EQ(b.identity[2], 3);
  EXPECT_EQ(b.dist[2], 30.0);
  EXPECT_EQ(b.identity[1], 1);
}

}  // namespace
}  // namespace kalventro
