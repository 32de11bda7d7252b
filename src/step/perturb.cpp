#include "step/perturb.hpp"

#include <cmath>

#include "step/encounter.hpp"

namespace kalventro {

namespace {

constexpr double kEncounterAccuracy = 1e-10;  // absolute accuracy of each encounter substep

}  // namespace

void perturb(const RunSettings& settings, Bodies& bodies, StepLists& lists, double dt,
             double tiempo, EventSink& events) {
  lists.skip_first_half.clear();
  lists.collision_pairs.clear();
  lists.skip_second_half.clear();
  const double h1 = dt / 10.0;  // longest first substep of an encounter integration

  const int planets = bodies.planet_count;
  const int count = bodies.count;
  SlotVec3 dvel;    // velocity change collected for each massless body
  SlotVec3 posenc;  // end-of-step position of each massless body carried by an encounter
  SlotVec3 g;       // indirect term GM_i x_i / |x_i|^3 of each massive body
  for (int j = planets + 1; j <= count; ++j) dvel[j] = {0.0, 0.0, 0.0};

  for (int i = 1; i <= planets; ++i) {
    const double gm = bodies.gm[i];
    // Hill radius at the planet's present heliocentric distance.
    const double rh = bodies.hill_factor[i] * bodies.dist[i];
    const double ri3 = bodies.dist[i] * bodies.dist[i] * bodies.dist[i];
    for (int c = 0; c < 3; ++c) g[i][c] = gm * bodies.pos[i][c] / ri3;

    for (int j = planets + 1; j <= count; ++j) {
      if (lists.removals.contains(j)) continue;
      const Vec3 dd = difference(bodies.pos[i], bodies.pos[j]);
      const double d = norm(dd);
      if (in_close_approach(bodies, i, j, dt, rh, dd, d)) {
        integrate_encounter(settings.extrapolation, bodies, lists, i, j, rh, dt, tiempo, h1,
                            kEncounterAccuracy, dvel[j], posenc[j], events);
      } else {
        const double d3 = d * d * d;
        for (int c = 0; c < 3; ++c) dvel[j][c] += dt * (gm * dd[c] / d3 - g[i][c]);
      }
    }
  }

  // A body carried by an encounter leaves with its integrated position and velocity plus the
  // ordinary kicks of every other massive body.
  for (int j = planets + 1; j <= count; ++j) {
    for (int c = 0; c < 3; ++c) bodies.vel[j][c] += dvel[j][c];
    if (lists.skip_second_half.contains(bodies.identity[j])) {
      bodies.vel[j] = dvel[j];
      bodies.pos[j] = posenc[j];
    }
  }

  // Mutual kicks of the massive bodies (none with a single planet).
  for (int i = 1; i <= planets; ++i) {
    for (int k = i + 1; k <= planets; ++k) {
      const Vec3 dd = difference(bodies.pos[i], bodies.pos[k]);
      const double d = norm(dd);
      const double d3 = d * d * d;
      for (int c = 0; c < 3; ++c) {
        bodies.vel[k][c] += dt * (bodies.gm[i] * dd[c] / d3 - g[i][c]);
        bodies.vel[i][c] += dt * (-bodies.gm[k] * dd[c] / d3 - g[k][c]);
      }
    }
  }
}

}  // namespace kalventro
