// Drift half step with the ejection and Sun-collision tests (the method's `movikep`).
#include "step/drift.hpp"

#include <array>

#include "core/constants.hpp"
#include "core/lanes.hpp"
#include "kepler/kepler_drift.hpp"
#include "kepler/vis_viva.hpp"

namespace kalventro {

namespace {

// Below this semi-major axis (AU) a body counts as ejected; every hyperbolic orbit (a < 0)
// falls here too, so kepler_drift never meets one.
constexpr double kSmallestSemiMajorAxis = 5e-06;

// Whether slot k is left alone in this half drift: listed for removal, or carried by an
// encounter.
inline bool drift_skips(const Bodies& bodies, const StepLists& lists, int half_number, int k) {
  if (lists.removals.contains(k)) return true;
  if (half_number == 1 && lists.skip_first_half.contains(bodies.identity[k])) return true;
  return half_number == 2 && lists.skip_second_half.contains(bodies.identity[k]);
}

// Removal before the drift of a body with distance dist (AU) and vis-viva semi-major axis a
// (AU); the first test that holds decides. The ejection tests are written so that a state that
// is not a number fails them: such a body (typed with no orbit, a semi-major axis of zero or
// below) has left every orbit there is, and is ejected instead of being carried along to the
// end of the run.
[[gnu::always_inline]] inline DriftFate fate_before_drift(const RunSettings& settings, double a,
                                                          double dist, Event& event) {
  if (!(a >= kSmallestSemiMajorAxis)) {
    event = Event::Ejection;
  } else if (dist < settings.sun_radius) {
    event = Event::SunCollision;
  } else if (!(dist <= settings.ejection_outer && dist >= settings.ejection_inner)) {
    event = Event::Ejection;
  } else {
    return DriftFate::Drift;
  }
  return DriftFate::Removed;
}

// True, with the event reported and the slot listed for removal, when the drifted body of
// slot k (distance r, a and e) has fallen into the Sun; it keeps its state from before this
// drift.
[[gnu::always_inline]] inline bool fell_into_sun(const RunSettings& settings, int k, double r,
                                                 double a, double e, Bodies& bodies,
                                                 StepLists& lists, EventSink& events) {
  if (!falls_into_sun(settings, r, a, e)) return false;
  events.removed(Event::SunCollision);
  bodies.dist[k] = r;
  lists.removals.add(k);
  return true;
}

}  // namespace

KALVENTRO_LANE_CLONES void drift_starts(const RunSettings& settings, DriftLanes& lanes,
                                        DriftFate* fate) {
  const int padded = whole_lanes(lanes.n);
  for (int l = 0; l < padded; l += kLaneWidth) {
    const Lanes4 vx = load4(&lanes.V[0][l]), vy = load4(&lanes.V[1][l]);
    const Lanes4 vz = load4(&lanes.V[2][l]);
    const Lanes4 vsq = (vx * vx + vy * vy) + vz * vz;
    store4(&lanes.a[l], vis_viva_a(load4(&lanes.r[l]), vsq, splat(kSunGm) + load4(&lanes.m[l])));
  }
  for (int l = 0; l < lanes.n; ++l) {
    Event event;
    fate[l] = fate_before_drift(settings, lanes.a[l], lanes.r[l], event);
  }
}

void drift_half_step(const RunSettings& settings, Bodies& bodies, StepLists& lists, double half,
                     int half_number, EventSink& events) {
  // Which slots are left alone, which have left the Solar System or fallen into the Sun
  // before this drift, and which are drifted.
  std::array<DriftFate, kSlots + 1> fate;
  std::array<Event, kSlots + 1> event;
  std::array<DriftBody, kSlots + 1> body;
  std::array<int, kSlots + 1> drifted;  // [1..ndrift] the slots to drift, in slot order
  int ndrift = 0;
  for (int k = 1; k <= bodies.count; ++k) {
    fate[k] = DriftFate::Skip;
    if (drift_skips(bodies, lists, half_number, k)) continue;
    const double mu = kSunGm + bodies.gm[k];
    const double a = vis_viva_a(bodies.dist[k], dot(bodies.vel[k], bodies.vel[k]), mu);
    fate[k] = fate_before_drift(settings, a, bodies.dist[k], event[k]);
    if (fate[k] == DriftFate::Drift) {
      body[k] = {bodies.pos[k], bodies.vel[k], bodies.dist[k], a, bodies.gm[k], 0.0, 0};
      drifted[++ndrift] = k;
    }
  }
  // The drifts of different bodies are independent: two at a time.
  int d = 1;
  for (; d + 1 <= ndrift; d += 2) {
    kepler_drift_pair(kSunGm, half, body[drifted[d]], body[drifted[d + 1]]);
  }
  if (d == ndrift) {
    DriftBody& b = body[drifted[d]];
    kepler_drift(kSunGm, half, b.X, b.V, b.r, b.e, b.flag, b.m);
  }
  // Events, removals and the drifted states, slot by slot.
  for (int k = 1; k <= bodies.count; ++k) {
    if (fate[k] == DriftFate::Removed) {
      events.removed(event[k]);
      lists.removals.add(k);
    } else if (fate[k] == DriftFate::Drift) {
      const DriftBody& b = body[k];
      if (fell_into_sun(settings, k, b.r, b.a, b.e, bodies, lists, events)) continue;
      bodies.pos[k] = b.X;
      bodies.vel[k] = b.V;
      bodies.dist[k] = b.r;
    }
  }
}

}  // namespace kalventro
