#include "run/assembly.hpp"

#include "geometry/lleva.hpp"
#include "kepler/ephem1.hpp"
#include "run/planets.hpp"
#include "run/vec3.hpp"

namespace kalventro {

namespace {

// Below this inclination (the single-precision value of 1e-5 degrees) a body is tilted to
// 1e-5 degrees: an exactly planar orbit has no node, and the osculating elements written
// every output interval would be undefined.
constexpr double kInclinationFloorTest = 9.999999747378752e-06;  // deg
constexpr double kInclinationFloor = 1e-05;                       // deg
constexpr double kSmallestMass = 1e-20;                           // solar masses

}  // namespace

double place_planet(Records& rec, Bodies& bodies, int npla) {
  const PlanetRow& row = s[npla];
  const double a = row[1];
  const double e = row[2];
  double i = row[3];
  double node = row[4];
  double argper = row[5];
  double mean = row[6];
  const double m = row[7];
  const double radius_km = row[8];

  // The MOID works on the table orbit of the planet, with its own degree factor.
  rec.moid[3] = e;
  rec.moid[4] = node * rec.moid[2];
  rec.moid[5] = argper * rec.moid[2];
  rec.moid[6] = i * rec.moid[2];

  rec.unir[2] += 1;
  const int k = rec.unir[2];

  if (i < kInclinationFloorTest) i = kInclinationFloor;
  i = i * kDegToRad;
  rec.nplaini[k] = npla;

  const double reciprocal = m < kSmallestMass ? 1e20 : 1.0 / m;
  rec.pmass[k] = rec.cte[1] / reciprocal;
  bodies.radio[k] = radius_km * kAuPerKm;

  mean = mean * kDegToRad;
  node = node * kDegToRad;
  argper = argper * kDegToRad;
  const double q = (1.0 - e) * a;
  // Mean motion with the planet's own mass added to the Sun's (rad/yr).
  const double n = std::sqrt((m + 1.0) * rec.cte[1] / (a * a * a));
  bodies.epoca[k] = kCommonEpoch;
  const double perihelion_jd = bodies.epoca[k] - (mean / n) * kDaysPerYear;
  const double perihelion = perihelion_jd / kDaysPerYear;

  Vec3 x{};
  Vec3 v{};
  ephem1(rec.cte[2], q, e, i, node, argper, perihelion, kCommonEpoch / kDaysPerYear, x, v,
         rec.pmass[k]);
  bodies.pos[k] = x;
  bodies.vel[k] = v;
  bodies.dist[k] = norm(x);

  // Hill radius with the single-precision exponent 0.33333 the watch radius has always used.
  const double rhill = std::pow(rec.pmass[1] / (rec.cte[2] * 3.0), 0.3333300054073334) * a;

  // The asteroids follow the planets.
  rec.unir[2] = rec.unir[1];
  return rhill;
}

int watch_radius(double rhill, int npla) {
  return static_cast<int>(rhill / s[npla][8] / kAuPerKm);
}

void place_asteroid(Records& rec, Bodies& bodies, double a, double e, double i, double node,
                    double argper, double posini) {
  if (i < kInclinationFloorTest) i = kInclinationFloor;
  rec.unir[2] += 1;
  const int k = rec.unir[2];

  i = i * kDegToRad;
  posini = posini * kDegToRad;
  node = node * kDegToRad;
  argper = argper * kDegToRad;
  const double q = (1.0 - e) * a;
  const double n = std::sqrt(rec.cte[2] / (a * a * a));  // massless: the Sun's GM alone
  rec.nplaini[k] = 10;

  // The starting position is a mean anomaly at the common epoch.
  bodies.epoca[k] = kCommonEpoch;
  const double perihelion = (bodies.epoca[k] - (posini / n) * kDaysPerYear) / kDaysPerYear;

  Vec3 x{};
  Vec3 v{};
  ephem1(rec.cte[2], q, e, i, node, argper, perihelion, kCommonEpoch / kDaysPerYear, x, v, 0.0);
  bodies.pos[k] = x;
  bodies.vel[k] = v;
  bodies.dist[k] = norm(x);
  rec.pmass[k] = 0.0;
  bodies.radio[k] = 0.0;
}

void finish_assembly(Records& rec, Bodies& bodies) {
  for (int k = 1; k <= rec.unir[2]; ++k) rec.primor[k] = k;
  lleva(rec, bodies, kCommonEpoch);
}

}  // namespace kalventro
