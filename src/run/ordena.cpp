/*
 * Closes the gap at slot k by copying each higher slot down one; the total unir[2] drops last
 * because the loop's bound reads it.
 */
#include "run/ordena.hpp"

namespace kalventro {

void ordena(Records& rec, Bodies& bodies, int k) {
  if (k <= rec.unir[1]) rec.unir[1] -= 1;
  for (int j = k; j <= rec.unir[2] - 1; ++j) {
    bodies.dist[j] = bodies.dist[j + 1];
    bodies.radio[j] = bodies.radio[j + 1];
    rec.pmass[j] = rec.pmass[j + 1];
    rec.primor[j] = rec.primor[j + 1];
    bodies.pos[j] = bodies.pos[j + 1];
    bodies.vel[j] = bodies.vel[j + 1];
  }
  rec.unir[2] -= 1;
}

}  // namespace kalventro
