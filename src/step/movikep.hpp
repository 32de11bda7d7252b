// The drift half of the drift-kick-drift step, with the ejection and Sun-collision tests.
#pragma once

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

// For callers that drift the bodies of several runs together in lanes (movrel_lanes): the
// rules of movikep on removal before and after a drift.
//
// drift_starts works out, for the bodies of lanes (entries 0..lanes.n-1 of X, V, r and m set),
// the vis-viva semi-major axis that movrel takes (into lanes.a, four bodies at a time) and
// each body's fate before its drift: Removed when it has left the Solar System or fallen into
// the Sun, else Drift. The entries past lanes.n up to the next multiple of four must hold
// numbers. falls_into_sun tells whether a drifted body (distance r after the drift, a and e
// of the drift) has fallen into the Sun: its perihelion lies inside the Sun and it is within
// 0.1 AU of it.
enum class DriftFate { Skip, Removed, Drift };  // Skip: a slot movikep leaves alone
void drift_starts(const RunSettings& settings, DriftLanes& lanes, DriftFate* fate);
inline bool falls_into_sun(const RunSettings& settings, double r, double a, double e) {
  const double q = (1.0 - e) * a;
  return q < settings.sun_radius && r < settings.sun_fall_distance;
}

}  // namespace kalventro
