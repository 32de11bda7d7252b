/*
 * Checks that ordena, given a slot to remove, closes the gap by shifting later slots down in both
 * the records and the body tables, and lowers the counts. Each test fills three slots, removes one
 * and reads what is left.
 */
#include "run/ordena.hpp"

#include <gtest/gtest.h>

namespace kalventro {
namespace {

// Three slots: a planet and two asteroids, each slot's values telling its identity.
void fill(Records& rec, Bodies& b) {
  // Element 1 counts the planets and element 2 all occupied slots; slots are numbered from 1.
  rec.unir = {0, 1, 3};
  for (int k = 1; k <= 3; ++k) {
    rec.primor[k] = k;
    rec.pmass[k] = k == 1 ? 1e-4 : 0.0;
    b.dist[k] = 10.0 * k;
    b.radio[k] = k == 1 ? 4e-5 : 0.0;
    b.pos[k] = {1.0 * k, 2.0 * k, 3.0 * k};
    b.vel[k] = {-1.0 * k, -2.0 * k, -3.0 * k};
  }
}

TEST(Ordena, RemovingThePlanetMovesTheAsteroidsDownAndKeepsTheirIdentity) {
  Records rec;
  Bodies b;
  fill(rec, b);
  // Only two slots count here, so removing the planet leaves one asteroid and no planet.
  rec.unir = {0, 1, 2};
  ordena(rec, b, 1);
  EXPECT_EQ(rec.unir[1], 0);
  EXPECT_EQ(rec.unir[2], 1);
  EXPECT_EQ(rec.primor[1], 2);
  EXPECT_EQ(b.dist[1], 20.0);
  EXPECT_EQ(b.pos[1], (Vec3{2.0, 4.0, 6.0}));
  EXPECT_EQ(b.vel[1], (Vec3{-2.0, -4.0, -6.0}));
  EXPECT_EQ(rec.pmass[1], 0.0);
  EXPECT_EQ(b.radio[1], 0.0);
}

TEST(Ordena, RemovingTheLastSlotOnlyLowersTheCount) {
  Records rec;
  Bodies b;
  fill(rec, b);
  const Bodies before = b;
  ordena(rec, b, 3);
  EXPECT_EQ(rec.unir[1], 1);
  EXPECT_EQ(rec.unir[2], 2);
  EXPECT_EQ(rec.primor[1], 1);
  EXPECT_EQ(rec.primor[2], 2);
  // Whole arrays are compared, so the removed slot's old position must also stay in place beyond
  // the count.
  EXPECT_EQ(b.pos, before.pos);
  EXPECT_EQ(b.dist, before.dist);
}

TEST(Ordena, RemovingAMiddleSlotKeepsTheOrderOfTheRest) {
  Records rec;
  Bodies b;
  fill(rec, b);
  ordena(rec, b, 2);
  // Three slots become two, and slot 2 now holds what was in slot 3: identity 3, distance 10 * 3 =
  // 30.
  EXPECT_EQ(rec.unir[2], 2);
  EXPECT_EQ(rec.primor[2], 3);
  EXPECT_EQ(b.dist[2], 30.0);
  EXPECT_EQ(rec.primor[1], 1);
}

}  // namespace
}  // namespace kalventro
