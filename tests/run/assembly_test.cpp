// Placing the planet and the asteroid: tables, counts, floors and the Hill radius.
#include "run/assembly.hpp"

#include <gtest/gtest.h>

#include "run/planets.hpp"
#include "run/vec3.hpp"

namespace kalventro {
namespace {

// Semi-major axis of a state by vis-viva (AU).
double vis_viva_a(const Vec3& x, const Vec3& v, double mu) {
  return 1.0 / (2.0 / norm(x) - (v[0] * v[0] + v[1] * v[1] + v[2] * v[2]) / mu);
}

// Inclination of a state from its angular momentum (deg), well conditioned near 0.
double inclination_deg(const Vec3& x, const Vec3& v) {
  const Vec3 h = {x[1] * v[2] - x[2] * v[1], x[2] * v[0] - x[0] * v[2], x[0] * v[1] - x[1] * v[0]};
  return std::atan2(std::sqrt(h[0] * h[0] + h[1] * h[1]), h[2]) * 180.0 / M_PI;
}

TEST(Assembly, EarthAndAnAsteroidFillTheTablesAsTheLoopExpects) {
  Records rec;
  Bodies b;
  const double rhill = place_planet(rec, b, 3);
  place_asteroid(rec, b, 1.5, 0.2, 10.0, 30.0, 40.0, 50.0);
  finish_assembly(rec, b);

  EXPECT_EQ(rec.unir[1], 1);
  EXPECT_EQ(rec.unir[2], 2);
  EXPECT_EQ(rec.primor[1], 1);
  EXPECT_EQ(rec.primor[2], 2);
  EXPECT_EQ(rec.nplaini[1], 3);
  EXPECT_EQ(rec.nplaini[2], 10);
  EXPECT_EQ(rec.pmass[2], 0.0);
  EXPECT_EQ(b.radio[2], 0.0);
  EXPECT_DOUBLE_EQ(rec.pmass[1], 39.476926421373015 * 3.04043264e-06);
  EXPECT_DOUBLE_EQ(b.radio[1], 6371.0 * 6.6845871222684464e-09);
  EXPECT_NEAR(rhill, 0.0100451, 5e-8);
  for (int k = 1; k <= kSlots; ++k) EXPECT_EQ(b.sentido[k], -1);

  // The MOID record holds the table orbit of the planet with the literal degree factor.
  EXPECT_EQ(rec.moid[3], 0.016736826);
  EXPECT_EQ(rec.moid[4], 27.6464539 * 0.017453292519444445);
  EXPECT_EQ(rec.moid[6], 0.0001213 * 0.017453292519444445);

  // The states lie on the typed orbits: vis-viva gives back a, and the inclination is kept.
  EXPECT_NEAR(vis_viva_a(b.pos[1], b.vel[1], rec.cte[2] + rec.pmass[1]), s[3][1], 1e-12);
  EXPECT_NEAR(vis_viva_a(b.pos[2], b.vel[2], rec.cte[2]), 1.5, 1e-12);
  EXPECT_NEAR(inclination_deg(b.pos[2], b.vel[2]), 10.0, 1e-10);
  EXPECT_NEAR(inclination_deg(b.pos[1], b.vel[1]), 0.0001213, 1e-9);
  EXPECT_DOUBLE_EQ(b.dist[2], norm(b.pos[2]));
  EXPECT_EQ(b.epoca[1], 2451400.5);
  EXPECT_EQ(b.epoca[2], 2451400.5);
}

TEST(Assembly, HillAndWatchRadiiOfEveryPlanet) {
  const int watch[9] = {0, 90, 167, 235, 319, 760, 1124, 2772, 4724};
  for (int npla = 1; npla <= 8; ++npla) {
    Records rec;
    Bodies b;
    const double rhill = place_planet(rec, b, npla);
    EXPECT_EQ(watch_radius(rhill, npla), watch[npla]) << "planet " << npla;
    EXPECT_EQ(rec.unir[2], 1);
    EXPECT_EQ(rec.nplaini[1], npla);
  }
  Records rec;
  Bodies b;
  EXPECT_NEAR(place_planet(rec, b, 5), 0.355313, 5e-7);
}

TEST(Assembly, InclinationsBelowTheFloorAreTiltedToIt) {
  for (double typed : {0.0, -5.0, 9.99e-6}) {
    Records rec;
    Bodies b;
    place_planet(rec, b, 3);
    place_asteroid(rec, b, 2.0, 0.1, typed, 0.0, 0.0, 0.0);
    EXPECT_NEAR(inclination_deg(b.pos[2], b.vel[2]), 1e-5, 1e-9) << "typed " << typed;
  }
  Records rec;
  Bodies b;
  place_planet(rec, b, 3);
  place_asteroid(rec, b, 2.0, 0.1, 1e-5, 0.0, 0.0, 0.0);  // at the floor: kept
  EXPECT_NEAR(inclination_deg(b.pos[2], b.vel[2]), 1e-5, 1e-9);
}

TEST(Assembly, StartingPositionIsAMeanAnomalyAtTheCommonEpoch) {
  // Mean anomaly 0 is the perihelion, 180 the aphelion.
  Records rec;
  Bodies b;
  place_planet(rec, b, 3);
  place_asteroid(rec, b, 2.0, 0.3, 5.0, 10.0, 20.0, 0.0);
  EXPECT_NEAR(b.dist[2], 1.4, 1e-12);
  Records rec2;
  Bodies b2;
  place_planet(rec2, b2, 3);
  place_asteroid(rec2, b2, 2.0, 0.3, 5.0, 10.0, 20.0, 180.0);
  EXPECT_NEAR(b2.dist[2], 2.6, 1e-12);
}

}  // namespace
}  // namespace kalventro
