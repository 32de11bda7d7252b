// The drift half of the drift-kick-drift step, with the ejection and Sun-collision tests.
#pragma once

#include <array>

#include "core/events.hpp"
#include "kepler/movrel.hpp"
#include "system/state.hpp"

namespace kalventro {

// Moves every slot 1..count along its heliocentric Kepler orbit by half (yr), except the slots
// already listed for removal and, in half 1, the identities in skip_first_half (in half 2,
// those in skip_second_half). A body that has left the Solar System or fallen into the Sun is
// not moved: its event goes to events and its slot to the removals.
void movikep(const RunSettings& settings, Bodies& bodies, StepLists& lists, double half,
             int half_number, EventSink& events);

// movikep in its three parts, for callers that drift the bodies of several runs together:
// plan_drift decides each slot's fate and sets up the bodies to drift; the caller moves
// plan.body[plan.drifted[1..ndrift]] by movrel (alone, in pairs or in lanes: the same bits);
// apply_drift reports the events and stores the drifted states.
struct DriftPlan {
  enum class Fate { Skip, Removed, Drift };
  // Filled slot by slot before anything reads them.
  std::array<Fate, kSlots + 1> fate;
  std::array<Event, kSlots + 1> event;
  std::array<DriftBody, kSlots + 1> body;
  std::array<int, kSlots + 1> drifted;  // [1..ndrift] the slots to drift, in slot order
  int ndrift = 0;
};
void plan_drift(const RunSettings& settings, const Bodies& bodies, const StepLists& lists,
                int half_number, DriftPlan& plan);
void apply_drift(const RunSettings& settings, const DriftPlan& plan, Bodies& bodies,
                 StepLists& lists, EventSink& events);

}  // namespace kalventro
