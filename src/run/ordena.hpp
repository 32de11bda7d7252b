// Removal of one body slot from the tables.
#pragma once

#include "run/state.hpp"

namespace kalventro {

// Removes slot k (1 <= k <= unir(2)) and moves the slots above it down by one, so the occupied
// slots stay 1..unir(2), planets first. Identity tables (nplaini, sentido) are not touched:
// primor keeps telling which identity each slot holds.
void ordena(Records& rec, Bodies& bodies, int k);

}  // namespace kalventro
