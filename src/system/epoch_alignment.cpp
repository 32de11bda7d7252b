// Alignment of the planets to the epoch of the first small body (the method's `lleva`).
#include "system/epoch_alignment.hpp"

#include <cmath>

#include "core/constants.hpp"
#include "kepler/fg_drift.hpp"
#include "kepler/vis_viva.hpp"

namespace kalventro {

namespace {

// Steps added to one step per day of epoch difference: never fewer than this.
constexpr int kMinSteps = 10;

}  // namespace

void align_planets_to_epoch(Bodies& bodies, double t0) {
  SlotVec3& pos = bodies.pos;
  SlotVec3& vel = bodies.vel;
  SlotReal& dist = bodies.dist;
  const int P = bodies.planet_count;  // slots 1..P are the planets

  const double dT = bodies.epoch_jd[P + 1] - t0;  // days
  const int N = static_cast<int>(std::trunc(std::fabs(dT))) + kMinSteps;
  const double h = (dT / kDaysPerYear) / N;  // yr, signed like dT

  SlotVec3 u{};  // minus the Sun's acceleration towards each planet per unit GM, AU^-2
  for (int step = 1; step <= N; ++step) {
    // Drift: each planet on its heliocentric Kepler orbit; a refused orbit (e > 0.99) stays.
    for (int k = 1; k <= P; ++k) {
      const double mu = kSunGm + bodies.gm[k];
      const double a = vis_viva_a(dist[k], dot(vel[k], vel[k]), mu);
      double e = 0.0;
      int flag = 0;
      drift_fg_elliptic(mu, a, h, pos[k], vel[k], dist[k], e, flag);
    }
    for (int k = 1; k <= P; ++k) {
      const double r3 = dist[k] * dist[k] * dist[k];
      for (int c = 0; c < 3; ++c) u[k][c] = -pos[k][c] / r3;
    }
    // Kick: direct pull of every other planet plus the indirect term (the Sun's own
    // acceleration towards that planet, which the heliocentric frame brings in).
    for (int k = 1; k <= P; ++k) {
      Vec3 acc{};
      for (int j = 1; j <= P; ++j) {
        if (j == k) continue;
        const Vec3 d = difference(pos[k], pos[j]);
        const double d3 = std::pow(dot(d, d), 1.5);
        for (int c = 0; c < 3; ++c) acc[c] += bodies.gm[j] * (-d[c] / d3 + u[j][c]);
      }
      for (int c = 0; c < 3; ++c) vel[k][c] = vel[k][c] + h * acc[c];
    }
  }
}

}  // namespace kalventro
