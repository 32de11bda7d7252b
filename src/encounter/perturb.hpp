// The interaction kick of the drift-kick-drift step.
#pragma once

#include "encounter/register.hpp"
#include "run/state.hpp"

namespace kalventro {

// Kicks the heliocentric velocities by the pulls of the massive bodies (slots 1..unir(1)) over
// the whole step dt (yr): the direct pull and the indirect term (the Sun's acceleration
// towards each massive body). A (massive, massless) pair in close approach is instead
// integrated through the step from its start-of-step state. Rebuilds lexc1, lexc2 and lpar;
// bodies in lbaja are passed over. tiempo is the time at the end of the step (yr).
void perturb(Records& rec, Bodies& bodies, StepLists& lists, double dt, double tiempo,
             EncounterRegister& reg);

}  // namespace kalventro
