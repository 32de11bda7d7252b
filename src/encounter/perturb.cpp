#include "encounter/perturb.hpp"

#include <cmath>

#include "encounter/encounter.hpp"

namespace kalventro {

namespace {

constexpr double kEncounterAccuracy = 1e-10;  // absolute accuracy of each encounter substep

}  // namespace

void perturb(Records& rec, Bodies& bodies, StepLists& lists, double dt, double tiempo,
             EncounterRegister& reg) {
  lists.nexc1 = 0;
  lists.npar = 0;
  lists.nexc2 = 0;
  const double h1 = dt / 10.0;  // longest first substep of an encounter integration

  const int planets = rec.unir[1];
  const int count = rec.unir[2];
  SlotVec3 dvel;    // velocity change collected for each massless body
  SlotVec3 posenc;  // end-of-step position of each massless body carried by an encounter
  SlotVec3 g;       // indirect term GM_i x_i / |x_i|^3 of each massive body
  for (int j = planets + 1; j <= count; ++j) dvel[j] = {0.0, 0.0, 0.0};

  for (int i = 1; i <= planets; ++i) {
    const double gm = rec.pmass[i];
    rec.a = gm;
    // Hill radius at the planet's present heliocentric distance.
    if (gm != rec.hill_gm) {
      rec.hill_gm = gm;
      rec.hill_factor = std::pow(gm / (3.0 * rec.cte[2]), 0.3333333333333);
    }
    const double rh = rec.hill_factor * bodies.dist[i];
    const double ri3 = bodies.dist[i] * bodies.dist[i] * bodies.dist[i];
    for (int c = 0; c < 3; ++c) g[i][c] = gm * bodies.pos[i][c] / ri3;

    for (int j = planets + 1; j <= count; ++j) {
      if (in_list(lists.lbaja, lists.nbaja, j)) continue;
      const Vec3 dd = {bodies.pos[i][0] - bodies.pos[j][0], bodies.pos[i][1] - bodies.pos[j][1],
                       bodies.pos[i][2] - bodies.pos[j][2]};
      const double d = std::sqrt((dd[0] * dd[0] + dd[1] * dd[1]) + dd[2] * dd[2]);
      if (in_close_approach(bodies, i, j, dt, rh, dd, d)) {
        integrate_encounter(rec, bodies, lists, i, j, rh, dt, tiempo, h1, kEncounterAccuracy,
                            dvel[j], posenc[j], reg);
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
    if (in_list(lists.lexc2, lists.nexc2, rec.primor[j])) {
      bodies.vel[j] = dvel[j];
      bodies.pos[j] = posenc[j];
    }
  }

  // Mutual kicks of the massive bodies (none with a single planet).
  for (int i = 1; i <= planets; ++i) {
    for (int k = i + 1; k <= planets; ++k) {
      const Vec3 dd = {bodies.pos[i][0] - bodies.pos[k][0], bodies.pos[i][1] - bodies.pos[k][1],
                       bodies.pos[i][2] - bodies.pos[k][2]};
      const double d = std::sqrt((dd[0] * dd[0] + dd[1] * dd[1]) + dd[2] * dd[2]);
      const double d3 = d * d * d;
      for (int c = 0; c < 3; ++c) {
        bodies.vel[k][c] += dt * (rec.pmass[i] * dd[c] / d3 - g[i][c]);
        bodies.vel[i][c] += dt * (-rec.pmass[k] * dd[c] / d3 - g[k][c]);
      }
    }
  }
}

}  // namespace kalventro
