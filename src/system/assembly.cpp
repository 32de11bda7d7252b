#include "system/assembly.hpp"

#include <cmath>

#include "core/constants.hpp"
#include "core/planets.hpp"
#include "core/thresholds.hpp"
#include "kepler/state_from_conic.hpp"
#include "system/epoch_alignment.hpp"

namespace kalventro {

namespace {

// Below this inclination (the single-precision value of 1e-5 degrees) a body is tilted to
// 1e-5 degrees: an exactly planar orbit has no node, and the osculating elements written
// every output interval would be undefined.
constexpr double kInclinationFloorTest = 9.999999747378752e-06;  // deg
constexpr double kInclinationFloor = 1e-05;                       // deg
// A mass below this (solar masses) is taken through this reciprocal: a massless row of the
// table gives a GM of 39.5e-20, never a division by zero.
constexpr double kSmallestMass = 1e-20;
constexpr double kSmallestMassReciprocal = 1e20;

// The planet's GM (AU^3/yr^2) from its mass in solar masses, through the mass's reciprocal.
double planet_gm(double mass) {
  const double reciprocal = mass < kSmallestMass ? kSmallestMassReciprocal : 1.0 / mass;
  return kSunGm / reciprocal;
}

}  // namespace

double planet_hill_radius(int planet) {
  const Planet& p = kPlanets[planet];
  return std::pow(planet_gm(p.mass) / (kSunGm * 3.0), kWatchHillExponent) * p.a;
}

double place_planet(Bodies& bodies, int planet) {
  const Planet& row = kPlanets[planet];
  const double a = row.a;
  const double e = row.e;
  double i = row.i;
  double node = row.node;
  double argper = row.argper;
  double mean = row.mean_anomaly;
  const double m = row.mass;

  bodies.count += 1;
  const int k = bodies.count;

  if (i < kInclinationFloorTest) i = kInclinationFloor;
  i = i * kDegToRad;
  bodies.planet_number[k] = planet;

  bodies.gm[k] = planet_gm(m);
  bodies.hill_factor[k] = std::pow(bodies.gm[k] / (3.0 * kSunGm), kEncounterHillExponent);
  bodies.radius[k] = row.radius_km * kAuPerKm;

  mean = mean * kDegToRad;
  node = node * kDegToRad;
  argper = argper * kDegToRad;
  const double q = (1.0 - e) * a;
  // Mean motion with the planet's own mass added to the Sun's (rad/yr).
  const double n = std::sqrt((m + 1.0) * kSunGm / (a * a * a));
  bodies.epoch_jd[k] = kCommonEpoch;
  const double perihelion_jd = bodies.epoch_jd[k] - (mean / n) * kDaysPerYear;
  const double perihelion = perihelion_jd / kDaysPerYear;

  Vec3 x{};
  Vec3 v{};
  state_from_conic(kSunGm, bodies.gm[k], {q, e, i, node, argper, perihelion},
                   kCommonEpoch / kDaysPerYear, x, v);
  bodies.pos[k] = x;
  bodies.vel[k] = v;
  bodies.dist[k] = norm(x);

  // The asteroids follow the planets.
  bodies.count = bodies.planet_count;
  return planet_hill_radius(planet);
}

double place_planets(Bodies& bodies, std::span<const int> planets, int chosen) {
  bodies.planet_count = static_cast<int>(planets.size());
  double rhill = 0.0;
  for (std::size_t s = 0; s < planets.size(); ++s) {
    // place_planet fills the slot after the occupied ones, then leaves count at planet_count.
    bodies.count = static_cast<int>(s);
    const double h = place_planet(bodies, planets[s]);
    if (planets[s] == chosen) rhill = h;
  }
  return rhill;
}

int watch_radius(double rhill, int planet) {
  return static_cast<int>(rhill / kPlanets[planet].radius_km / kAuPerKm);
}

void place_asteroid(Bodies& bodies, const Elements& typed, double posini) {
  const double a = typed.a;
  const double e = typed.e;
  double i = typed.i;
  double node = typed.node;
  double argper = typed.argper;
  if (i < kInclinationFloorTest) i = kInclinationFloor;
  bodies.count += 1;
  const int k = bodies.count;

  i = i * kDegToRad;
  posini = posini * kDegToRad;
  node = node * kDegToRad;
  argper = argper * kDegToRad;
  const double q = (1.0 - e) * a;
  const double n = std::sqrt(kSunGm / (a * a * a));  // massless: the Sun's GM alone
  bodies.planet_number[k] = kAsteroidCode;

  // The starting position is a mean anomaly at the common epoch.
  bodies.epoch_jd[k] = kCommonEpoch;
  const double perihelion = (bodies.epoch_jd[k] - (posini / n) * kDaysPerYear) / kDaysPerYear;

  Vec3 x{};
  Vec3 v{};
  state_from_conic(kSunGm, 0.0, {q, e, i, node, argper, perihelion}, kCommonEpoch / kDaysPerYear, x, v);
  bodies.pos[k] = x;
  bodies.vel[k] = v;
  bodies.dist[k] = norm(x);
  bodies.gm[k] = 0.0;
  bodies.hill_factor[k] = 0.0;
  bodies.radius[k] = 0.0;
}

void finish_assembly(Bodies& bodies) {
  for (int k = 1; k <= bodies.count; ++k) bodies.identity[k] = k;
  // Every body is placed at the common epoch, so this carries the planet through ten steps of
  // zero length. They stay: ten f-and-g drifts of length zero are not the identity to the last
  // bit, every recorded run started from the state they leave, and an Earth-crosser without
  // them parts from its recorded history at its first passage.
  align_planets_to_epoch(bodies, kCommonEpoch);
}

}  // namespace kalventro
