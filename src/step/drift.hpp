// Drift half step with the ejection and Sun-collision tests (the method's `movikep`).
#pragma once

#include "core/events.hpp"
#include "kepler/kepler_drift.hpp"
#include "system/state.hpp"

namespace kalventro {

// Moves every slot 1..count along its heliocentric Kepler orbit by half (yr), except the slots
// already listed for removal and, in half 1, the identities in skip_first_half (in half 2,
// those in skip_second_half). A body that has left the Solar System or fallen into the Sun is
// not moved: its event goes to events and its slot to the removals.
void drift_half_step(const RunSettings& settings, Bodies& bodies, StepLists& lists, double half,
                     int half_number, EventSink& events);

// For callers that drift the bodies of several runs together in lanes (kepler_drift_lanes): the
// rules of drift_half_step on removal before and after a drift.
//
// drift_starts works out, for the bodies of lanes (entries 0..lanes.n-1 of X, V, r and m set),
// the vis-viva semi-major axis that kepler_drift takes (into lanes.a, four bodies at a time) and
// each body's fate before its drift: Removed when it has left the Solar System or fallen into
// the Sun, else Drift. The entries past lanes.n up to the next multiple of four must hold
// numbers. falls_into_sun tells whether a drifted body (distance r after the drift, a and e
// of the drift) has fallen into the Sun: its perihelion lies inside the Sun and it is within
// 0.1 AU of it.
enum class DriftFate { Skip, Removed, Drift };  // Skip: a slot drift_half_step leaves alone
void drift_starts(const RunSettings& settings, DriftLanes& lanes, DriftFate* fate);
inline bool falls_into_sun(const RunSettings& settings, double r, double a, double e) {
  const double q = (1.0 - e) * a;
  return q < settings.sun_radius && r < settings.sun_fall_distance;
}

}  // namespace kalventro
