// The interaction kick of the drift-kick-drift step.
#pragma once

#include "core/events.hpp"
#include "system/state.hpp"

namespace kalventro {

// Kicks the heliocentric velocities by the pulls of the massive bodies (slots
// 1..planet_count) over the whole step dt (yr): the direct pull and the indirect term (the
// Sun's acceleration towards each massive body). A (massive, massless) pair in close approach
// is instead integrated through the step from its start-of-step state, its passages and
// collision reported to events. Rebuilds skip_first_half, skip_second_half and
// collision_pairs; bodies listed for removal are passed over. tiempo is the time at the end of
// the step (yr).
void perturb(const RunSettings& settings, Bodies& bodies, StepLists& lists, double dt,
             double tiempo, EventSink& events);

}  // namespace kalventro
