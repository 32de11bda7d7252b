// Removal of one body slot from the tables (the method's `ordena`).
#pragma once

#include "system/state.hpp"

namespace kalventro {

// Removes slot k (1 <= k <= count) and moves the slots above it down by one, so the occupied
// slots stay 1..count, planets first: pos, vel, dist, radius, gm, hill_factor and identity
// move. Left alone: the identity tables (planet_number, radial_sense), since identity[slot]
// keeps telling which identity each slot holds; epoch_jd, read only while the bodies are
// placed; and pos0 and vel0, which every step copies anew. The last slot keeps its old
// contents beyond count, never read.
void remove_slot(Bodies& bodies, int k);

}  // namespace kalventro
