// Alignment of the planets to the epoch of the first small body.
#include "geometry/lleva.hpp"

#include <cmath>

#include "geometry/fyg.hpp"

namespace kalventro {

namespace {

constexpr double kDaysPerYear = 365.25;  // Julian year, days
// Steps added to one step per day of epoch difference: never fewer than this.
constexpr int kMinSteps = 10;

}  // namespace

void lleva(const Records& rec, Bodies& bodies, double t0) {
  SlotVec3& pos = bodies.pos;
  SlotVec3& vel = bodies.vel;
  SlotReal& dist = bodies.dist;
  const int P = rec.unir[1];  // slots 1..P are the planets

  const double dT = bodies.epoca[P + 1] - t0;  // days
  const int N = static_cast<int>(std::trunc(std::fabs(dT))) + kMinSteps;
  const double h = (dT / kDaysPerYear) / N;  // yr, signed like dT

  SlotVec3 u{};  // minus the Sun's acceleration towards each planet per unit GM, AU^-2
  for (int step = 1; step <= N; ++step) {
    // Drift: each planet on its heliocentric Kepler orbit; a refused orbit (e > 0.99) stays.
    for (int k = 1; k <= P; ++k) {
      const Vec3& v = vel[k];
      const double vsq = (v[0] * v[0] + v[1] * v[1]) + v[2] * v[2];
      const double mu = rec.cte[2] + rec.pmass[k];
      const double a = 1.0 / (2.0 / dist[k] - vsq / mu);
      double e = 0.0;
      int flag = 0;
      fyg(rec, pos, vel, h, dist[k], a, e, k, flag);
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
        const Vec3 d{pos[k][0] - pos[j][0], pos[k][1] - pos[j][1], pos[k][2] - pos[j][2]};
        const double d3 = std::pow((d[0] * d[0] + d[1] * d[1]) + d[2] * d[2], 1.5);
        for (int c = 0; c < 3; ++c) acc[c] += rec.pmass[j] * (-d[c] / d3 + u[j][c]);
      }
      for (int c = 0; c < 3; ++c) vel[k][c] = vel[k][c] + h * acc[c];
    }
  }
}

}  // namespace kalventro
