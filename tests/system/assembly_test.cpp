// Placing the planet and the asteroid: tables, counts, floors and the Hill radius.
#include "system/assembly.hpp"

#include <gtest/gtest.h>

#include "core/constants.hpp"
#include "core/planets.hpp"
#include "core/vec3.hpp"
#include "kepler/vis_viva.hpp"

namespace kalventro {
namespace {

// Semi-major axis of a state by vis-viva (AU).
double semi_major_axis(const Vec3& x, const Vec3& v, double mu) {
  return vis_viva_a(norm(x), dot(v, v), mu);
}

// Independent values: the astronomical unit (IAU 2012) and the Julian year, the GM of the
// Earth and Moon together (IERS conventions: 398600.4418 km^3/s^2 for the Earth, Moon / Earth
// mass ratio 0.0123000371).
constexpr double kKmPerAu = 149597870.7;
constexpr double kSecondsPerYear = 365.25 * 86400.0;
constexpr double kEarthMoonGmKm3s2 = 398600.4418 * (1.0 + 0.0123000371);

// Inclination of a state from its angular momentum (deg), well conditioned near 0.
double inclination_deg(const Vec3& x, const Vec3& v) {
  const Vec3 h = {x[1] * v[2] - x[2] * v[1], x[2] * v[0] - x[0] * v[2], x[0] * v[1] - x[1] * v[0]};
  return std::atan2(std::sqrt(h[0] * h[0] + h[1] * h[1]), h[2]) * 180.0 / M_PI;
}

TEST(Assembly, EarthAndAnAsteroidFillTheTablesAsTheLoopExpects) {
  Bodies b;
  const double rhill = place_planet(b, 3);
  place_asteroid(b, {1.5, 0.2, 10.0, 30.0, 40.0}, 50.0);
  finish_assembly(b);

  EXPECT_EQ(b.planet_count, 1);
  EXPECT_EQ(b.count, 2);
  EXPECT_EQ(b.identity[1], 1);
  EXPECT_EQ(b.identity[2], 2);
  EXPECT_EQ(b.planet_number[1], 3);
  EXPECT_EQ(b.planet_number[2], 10);
  EXPECT_EQ(b.gm[2], 0.0);
  EXPECT_EQ(b.radius[2], 0.0);
  // The Earth-Moon GM and the Earth's mean radius, in the run's units.
  const double au3_per_yr2 = kKmPerAu * kKmPerAu * kKmPerAu / (kSecondsPerYear * kSecondsPerYear);
  EXPECT_NEAR(b.gm[1] / (kEarthMoonGmKm3s2 / au3_per_yr2), 1.0, 1e-6);
  EXPECT_NEAR(b.radius[1] * kKmPerAu, 6371.0, 1e-6);
  // Hill radius a (m / 3 M_sun)^(1/3): the Earth's is 0.01 AU, 1.5 million km; the kick's Hill
  // factor gives the same radius at the planet's distance to the precision of the watch
  // radius's single-precision exponent 0.33333 (a relative 5e-5 here).
  EXPECT_NEAR(rhill, 0.0100451, 5e-8);
  EXPECT_NEAR(b.hill_factor[1] * kPlanets[3].a, rhill, 1e-4 * rhill);
  for (int k = 1; k <= kSlots; ++k) EXPECT_EQ(b.radial_sense[k], -1);

  // The states lie on the typed orbits: vis-viva gives back a, and the inclination is kept.
  EXPECT_NEAR(semi_major_axis(b.pos[1], b.vel[1], kSunGm + b.gm[1]), kPlanets[3].a, 1e-12);
  EXPECT_NEAR(semi_major_axis(b.pos[2], b.vel[2], kSunGm), 1.5, 1e-12);
  EXPECT_NEAR(inclination_deg(b.pos[2], b.vel[2]), 10.0, 1e-10);
  EXPECT_NEAR(inclination_deg(b.pos[1], b.vel[1]), 0.0001213, 1e-9);
  EXPECT_DOUBLE_EQ(b.dist[2], norm(b.pos[2]));
  EXPECT_EQ(b.epoch_jd[1], 2451400.5);
  EXPECT_EQ(b.epoch_jd[2], 2451400.5);
}

TEST(Assembly, HillAndWatchRadiiOfEveryPlanet) {
  const int watch[9] = {0, 90, 167, 235, 319, 760, 1124, 2772, 4724};
  for (int chosen_planet = 1; chosen_planet <= 8; ++chosen_planet) {
    Bodies b;
    const double rhill = place_planet(b, chosen_planet);
    EXPECT_EQ(rhill, planet_hill_radius(chosen_planet));
    EXPECT_EQ(watch_radius(rhill, chosen_planet), watch[chosen_planet])
        << "planet " << chosen_planet;
    EXPECT_EQ(b.count, 1);
    EXPECT_EQ(b.planet_number[1], chosen_planet);
  }
  EXPECT_NEAR(planet_hill_radius(5), 0.355313, 5e-7);
}

TEST(Assembly, InclinationsBelowTheFloorAreTiltedToIt) {
  for (double typed : {0.0, -5.0, 9.99e-6}) {
    Bodies b;
    place_planet(b, 3);
    place_asteroid(b, {2.0, 0.1, typed, 0.0, 0.0}, 0.0);
    EXPECT_NEAR(inclination_deg(b.pos[2], b.vel[2]), 1e-5, 1e-9) << "typed " << typed;
  }
  Bodies b;
  place_planet(b, 3);
  place_asteroid(b, {2.0, 0.1, 1e-5, 0.0, 0.0}, 0.0);  // at the floor: kept
  EXPECT_NEAR(inclination_deg(b.pos[2], b.vel[2]), 1e-5, 1e-9);
}

TEST(Assembly, StartingPositionIsAMeanAnomalyAtTheCommonEpoch) {
  // Mean anomaly 0 is the perihelion, 180 the aphelion.
  Bodies b;
  place_planet(b, 3);
  place_asteroid(b, {2.0, 0.3, 5.0, 10.0, 20.0}, 0.0);
  EXPECT_NEAR(b.dist[2], 1.4, 1e-12);
  Bodies b2;
  place_planet(b2, 3);
  place_asteroid(b2, {2.0, 0.3, 5.0, 10.0, 20.0}, 180.0);
  EXPECT_NEAR(b2.dist[2], 2.6, 1e-12);
}

}  // namespace
}  // namespace kalventro
