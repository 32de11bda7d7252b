// The drift half of the drift-kick-drift step, with the ejection and Sun-collision tests.
#pragma once

#include "core/events.hpp"
#include "system/state.hpp"

namespace kalventro {

// Moves every slot 1..count along its heliocentric Kepler orbit by half (yr), except the slots
// already listed for removal and, in half 1, the identities in skip_first_half (in half 2,
// those in skip_second_half). A body that has left the Solar System or fallen into the Sun is
// not moved: its event goes to events and its slot to the removals.
void movikep(const RunSettings& settings, Bodies& bodies, StepLists& lists, double half,
             int half_number, EventSink& events);

}  // namespace kalventro
