// Removal of one body slot from the tables (the method's `ordena`).
#pragma once

#include "system/state.hpp"

namespace kalventro {

// Removes slot k (1 <= k <= count) and moves the slots above it down by one, so the occupied
// slots stay 1..count, planets first. Identity tables (planet_number, radial_sense) are not
// touched: identity[slot] keeps telling which identity each slot holds.
void remove_slot(Bodies& bodies, int k);

}  // namespace kalventro
