// Removal of one body slot from the tables (the method's `ordena`).
#include "system/removal.hpp"

namespace kalventro {

void remove_slot(Bodies& bodies, int k) {
  if (k <= bodies.planet_count) bodies.planet_count -= 1;
  for (int j = k; j <= bodies.count - 1; ++j) {
    bodies.dist[j] = bodies.dist[j + 1];
    bodies.radius[j] = bodies.radius[j + 1];
    bodies.gm[j] = bodies.gm[j + 1];
    bodies.hill_factor[j] = bodies.hill_factor[j + 1];
    bodies.identity[j] = bodies.identity[j + 1];
    bodies.pos[j] = bodies.pos[j + 1];
    bodies.vel[j] = bodies.vel[j + 1];
  }
  bodies.count -= 1;
}

}  // namespace kalventro
