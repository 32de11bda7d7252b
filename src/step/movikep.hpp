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

// The parts of movikep, for callers that drift the bodies of several runs together.
//
// drift_skips: whether slot k is left alone in this half drift (listed for removal, or carried
// by an encounter). drift_start, for a slot that is not: Removed, with its event, when the body
// has left the Solar System or fallen into the Sun before this drift; else Drift, with a the
// vis-viva semi-major axis that movrel takes. store_drift: the drifted state of slot k (position,
// velocity, distance and the eccentricity from movrel, a from drift_start), or its fall into the
// Sun when its perihelion lies inside the Sun and it is near. The caller drifts the bodies with
// movrel, alone, in pairs or in lanes (the same bits), reports the events of the slots in slot
// order, and lists the removed slots.
enum class DriftFate { Skip, Removed, Drift };
inline bool drift_skips(const Bodies& bodies, const StepLists& lists, int half_number, int k) {
  if (lists.removals.contains(k)) return true;
  if (half_number == 1 && lists.skip_first_half.contains(bodies.identity[k])) return true;
  return half_number == 2 && lists.skip_second_half.contains(bodies.identity[k]);
}
DriftFate drift_start(const RunSettings& settings, const Bodies& bodies, int k, double& a,
                      Event& event);
// drift_start for the bodies of lanes (entries 0..lanes.n-1 of X, V, r and m set): the
// semi-major axis of each into lanes.a, its fate and, when removed, its event, four bodies at
// a time. The entries past lanes.n up to the next multiple of four must hold numbers.
void drift_starts(const RunSettings& settings, DriftLanes& lanes, DriftFate* fate);
// Whether a body drifted to distance r (AU), with the semi-major axis a and the eccentricity e
// of its drift, has fallen into the Sun: its perihelion lies inside the Sun and it is within
// 0.1 AU of it.
inline bool falls_into_sun(const RunSettings& settings, double r, double a, double e) {
  const double q = (1.0 - e) * a;
  return q < settings.sun_radius && r < settings.sun_fall_distance;
}
void store_drift(const RunSettings& settings, int k, const DriftLanes& lanes, int l,
                 Bodies& bodies, StepLists& lists, EventSink& events);

}  // namespace kalventro
