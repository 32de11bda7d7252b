// The drift half of the drift-kick-drift step, with the ejection and Sun-collision tests.
#pragma once

#include "encounter/register.hpp"
#include "run/state.hpp"

namespace kalventro {

// Moves every slot 1..unir(2) along its heliocentric Kepler orbit by half (yr), except the
// slots already in lbaja and, in half 1, the identities in lexc1 (in half 2, those in lexc2).
// A body that has left the Solar System or fallen into the Sun is not moved: its event line
// goes to the register and its slot to lbaja.
void movikep(const Records& rec, Bodies& bodies, StepLists& lists, double half, int half_number,
             EncounterRegister& reg);

}  // namespace kalventro
