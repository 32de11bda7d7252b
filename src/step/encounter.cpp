#include "step/encounter.hpp"

#include <cmath>

#include "core/constants.hpp"
#include "kepler/extrapolation.hpp"

namespace kalventro {

namespace {

// The value of pi the radiant and the position angle have always been converted with.
constexpr double kPiForDegrees = 3.1415926;

// Single-precision display limits of the register: 99.99 km/s and +-99.9 (replaced by
// +-99.999) for the planetocentric energy, kept so the register's values stay as users know
// them.
constexpr double kSpeedLimit = 99.98999786376953;
constexpr double kEnergyLimit = 99.9000015258789;
constexpr double kEnergyClamp = 99.9990005493164;

// Planetocentric separation r and relative velocity w of the asteroid in an encounter state.
void relative(const EncounterState& y, Vec3& r, Vec3& w) {
  r = {y[6] - y[0], y[7] - y[1], y[8] - y[2]};
  w = {y[9] - y[3], y[10] - y[4], y[11] - y[5]};
}

// What a passage through minimum distance found.
enum class Passage { NotRecorded, Recorded, Collision };

// The passage procedure: works out the minimum distance of the planetocentric two-body orbit
// and, inside the Hill radius, the encounter line; reports a collision when the minimum lies
// below the planet's surface.
Passage passage(const Bodies& bodies, StepLists& lists, int i, int j, double rh, double dt,
                double step_end_time, double x, double h, const EncounterState& y, const Vec3& r,
                const Vec3& w, double d, EventSink& events) {
  const double gm = bodies.gm[i];
  const double radius = bodies.radius[i];

  // Radiant: the direction opposite to the relative velocity.
  const double vsq = dot(w, w);
  const double v = std::sqrt(vsq);
  const double b = std::asin(-w[2] / v);
  const double l = std::atan2(-w[1] / (v * std::cos(b)), -w[0] / (v * std::cos(b)));
  const double lat = b * 180.0 / kPiForDegrees;
  double lon = l * 180.0 / kPiForDegrees;
  if (lon < 0.0) lon = lon + 360.0;

  double energy = vsq / 2.0 - gm / d;
  const Vec3 am = cross(r, w);  // planetocentric angular momentum L

  // Minimum distance: periapsis of the planetocentric hyperbola while within two Hill radii,
  // where the planet dominates; farther out the present separation.
  double q = d;
  if (d <= kPeriapsisHillRadii * rh) {
    const double lsq = dot(am, am);
    q = (std::sqrt(gm * gm + 2.0 * lsq * energy) - gm) / (2.0 * energy);
  }
  if (!(q <= rh)) return Passage::NotRecorded;

  const double vqsq = 2.0 * (gm / q + energy);
  double speed = std::sqrt(vqsq) / kKmPerSecond;
  const double te = ((step_end_time - dt) + x) + h;

  if (speed > kSpeedLimit) speed = kSpeedLimit;
  if (energy < -kEnergyLimit) energy = -kEnergyClamp;
  if (energy > kEnergyLimit) energy = kEnergyClamp;

  // Position angle of the minimum-distance point: the eccentricity vector e points from the
  // planet to the periapsis; C is where the line through its tip parallel to L meets the x-y
  // plane. The size of the angle is the angle between e and C, the signs of C_y and e_z pick
  // the quadrant.
  const Vec3 wl = cross(w, am);
  const Vec3 ecc = {wl[0] / gm - r[0] / d, wl[1] / gm - r[1] / d, wl[2] / gm - r[2] / d};
  const double k = ecc[2] / am[2];
  const Vec3 c_vec = {ecc[0] - k * am[0], ecc[1] - k * am[1], ecc[2] - k * am[2]};
  double c = norm(ecc) / norm(c_vec);
  if (c_vec[1] < 0.0) c = -c;
  double angle = std::acos(c);
  if (ecc[2] < 0.0) angle = -angle;
  double angle_deg = angle * 180.0 / kPiForDegrees;
  if (angle_deg < 0.0) angle_deg = angle_deg + 360.0;

  // Gravitational focusing: the impact parameter that grazes the planet, over its radius.
  const double sigma = std::sqrt(1.0 + 2.0 * gm / (vqsq * radius));

  const int planet = bodies.planet_number[bodies.identity[i]];
  // The state behind the line, unrounded, for whoever keeps more than the register does.
  const PassageState state{r, w, {y[0], y[1], y[2]}, {y[3], y[4], y[5]}, gm, radius};
  events.passage({te, q / radius, angle_deg, angle, speed, planet, lon, lat, sigma, state});

  if (d < rh / kCollisionHillDivisor && q < radius) {
    lists.collision_pairs.add(i);
    lists.collision_pairs.add(j);
    const double impact = std::sqrt(2.0 * (gm / radius + energy)) / kKmPerSecond;
    events.collision({te, q / radius, angle, impact, planet, lon, lat});
    return Passage::Collision;
  }
  return Passage::Recorded;
}

}  // namespace

bool in_close_approach(const Bodies& bodies, int i, int j, double dt, double rh, const Vec3& dd,
                       double d) {
  const double d0 = norm(difference(bodies.pos0[i], bodies.pos0[j]));
  const Vec3 dv = difference(bodies.vel[i], bodies.vel[j]);
  const double vr = dot(dv, dd) / d;
  // Only a pair that is clearly outside both bounds gets the ordinary kick.
  return !clearly_apart(d, d0, vr, dt, rh);
}

void integrate_encounter(const ExtrapolationTuning& tuning, Bodies& bodies, StepLists& lists,
                         int i, int j, double rh, double dt, double step_end_time, double h1,
                         double eps, Vec3& dvel_j, Vec3& posenc_j, EventSink& events) {
  const EncounterField field{kSunGm, bodies.gm[i]};
  EncounterState y{};
  for (int c = 0; c < 3; ++c) {
    y[c] = bodies.pos0[i][c];
    y[3 + c] = bodies.vel0[i][c];
    y[6 + c] = bodies.pos0[j][c];
    y[9 + c] = bodies.vel0[j][c];
  }
  int& sense = bodies.radial_sense[bodies.identity[j]];
  double x = 0.0;
  // The first substep follows the rule of the later ones, from the separation the integration
  // starts from, capped at h1. A fixed first substep of dt / 10 carries an asteroid faster than
  // about 45 km/s (for the Earth) through the minimum and more than two Hill radii beyond it
  // before the first passage test, which then takes the separation for the minimum distance
  // and records nothing: close passages and collisions were lost.
  const double d0 = std::sqrt(((y[6] - y[0]) * (y[6] - y[0]) + (y[7] - y[1]) * (y[7] - y[1])) +
                              (y[8] - y[2]) * (y[8] - y[2]));
  double h = dt * d0 / bodies.dist[i];
  if (std::fabs(h) > std::fabs(h1)) h = h1;
  double sep = 0.0;
  bool collided = false;
  Vec3 r{};
  Vec3 w{};

  for (;;) {
    extrapolation_substep(field, tuning, h, eps, x, y, sep);
    relative(y, r, w);
    const double d = norm(r);
    double vr = dot(r, w) / d;
    if (dt < 0.0) vr = -vr;  // radial motion counted in the direction of the integration
    if (sense == -1 && vr >= 0.0) {
      if (passage(bodies, lists, i, j, rh, dt, step_end_time, x, h, y, r, w, d, events) ==
          Passage::Collision) {
        collided = true;
        break;
      }
    }
    sense = vr < 0.0 ? -1 : 1;
    // Substeps shrink with the separation, in proportion to the planet's heliocentric distance.
    h = dt * d / bodies.dist[i];
    if (!(std::fabs(x + h) < std::fabs(dt))) break;
  }

  if (!collided) {
    // The last piece brings the pair exactly to the end of the step; no passage test on it.
    h = dt - x;
    extrapolation_substep(field, tuning, h, eps, x, y, sep);
    if (sep < kStaysInEncounterHillRadii * rh) lists.skip_first_half.add(bodies.identity[j]);
  }

  posenc_j = {y[6], y[7], y[8]};
  dvel_j[0] += y[9];
  dvel_j[1] += y[10];
  dvel_j[2] += y[11];
  bodies.dist[j] = norm(posenc_j);
  lists.skip_second_half.add(bodies.identity[j]);
}

}  // namespace kalventro
