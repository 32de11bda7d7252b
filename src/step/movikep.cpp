#include "step/movikep.hpp"

#include <array>

#include "core/constants.hpp"
#include "kepler/movrel.hpp"
#include "kepler/vis_viva.hpp"

namespace kalventro {

namespace {

// Below this semi-major axis (AU) a body counts as ejected; every hyperbolic orbit (a < 0)
// falls here too, so movrel never meets one.
constexpr double kSmallestSemiMajorAxis = 5e-06;

// The two parts of the half drift, inlined into movikep and into the entry points that a
// batch of runs calls, so that a single run's step pays no call for them.
[[gnu::always_inline]] inline void plan_half(const RunSettings& settings, const Bodies& bodies,
                                             const StepLists& lists, int half_number,
                                             DriftPlan& plan) {
  using Fate = DriftPlan::Fate;
  const int count = bodies.count;
  plan.ndrift = 0;
  // Which slots are left alone, which have left the Solar System or fallen into the Sun
  // before this drift, and which are drifted.
  for (int k = 1; k <= count; ++k) {
    plan.fate[k] = Fate::Skip;
    if (lists.removals.contains(k)) continue;
    if (half_number == 1 && lists.skip_first_half.contains(bodies.identity[k])) continue;
    if (half_number == 2 && lists.skip_second_half.contains(bodies.identity[k])) continue;

    const double mu = kSunGm + bodies.gm[k];
    const double a = vis_viva_a(bodies.dist[k], dot(bodies.vel[k], bodies.vel[k]), mu);

    // Removal before the drift; the first test that holds decides. The ejection tests are
    // written so that a state that is not a number fails them: such a body (typed with no
    // orbit, a semi-major axis of zero or below) has left every orbit there is, and is ejected
    // instead of being carried along to the end of the run.
    plan.fate[k] = Fate::Removed;
    if (!(a >= kSmallestSemiMajorAxis)) {
      plan.event[k] = Event::Ejection;
    } else if (bodies.dist[k] < settings.sun_radius) {
      plan.event[k] = Event::SunCollision;
    } else if (!(bodies.dist[k] <= settings.ejection_outer &&
                 bodies.dist[k] >= settings.ejection_inner)) {
      plan.event[k] = Event::Ejection;
    } else {
      plan.fate[k] = Fate::Drift;
      plan.body[k] = {bodies.pos[k], bodies.vel[k], bodies.dist[k], a, bodies.gm[k], 0.0, 0};
      plan.drifted[++plan.ndrift] = k;
    }
  }
}

[[gnu::always_inline]] inline void apply_half(const RunSettings& settings, const DriftPlan& plan,
                                              Bodies& bodies, StepLists& lists,
                                              EventSink& events) {
  using Fate = DriftPlan::Fate;
  // Events, removals and the drifted states, slot by slot.
  for (int k = 1; k <= bodies.count; ++k) {
    if (plan.fate[k] == Fate::Removed) {
      events.removed(plan.event[k]);
      lists.removals.add(k);
    } else if (plan.fate[k] == Fate::Drift) {
      const DriftBody& b = plan.body[k];
      const double q = (1.0 - b.e) * b.a;
      // A perihelion inside the Sun is a fall into it once the body is within 0.1 AU; the body
      // keeps its state from before this drift.
      if (q < settings.sun_radius && b.r < settings.sun_fall_distance) {
        events.removed(Event::SunCollision);
        bodies.dist[k] = b.r;
        lists.removals.add(k);
      } else {
        bodies.pos[k] = b.X;
        bodies.vel[k] = b.V;
        bodies.dist[k] = b.r;
      }
    }
  }
}

}  // namespace

void plan_drift(const RunSettings& settings, const Bodies& bodies, const StepLists& lists,
                int half_number, DriftPlan& plan) {
  plan_half(settings, bodies, lists, half_number, plan);
}

void apply_drift(const RunSettings& settings, const DriftPlan& plan, Bodies& bodies,
                 StepLists& lists, EventSink& events) {
  apply_half(settings, plan, bodies, lists, events);
}

void movikep(const RunSettings& settings, Bodies& bodies, StepLists& lists, double half,
             int half_number, EventSink& events) {
  DriftPlan plan;
  plan_half(settings, bodies, lists, half_number, plan);
  // The drifts of different bodies are independent: two at a time.
  int d = 1;
  for (; d + 1 <= plan.ndrift; d += 2) {
    movrel_pair(kSunGm, half, plan.body[plan.drifted[d]], plan.body[plan.drifted[d + 1]]);
  }
  if (d == plan.ndrift) {
    DriftBody& b = plan.body[plan.drifted[d]];
    movrel(kSunGm, half, b.X, b.V, b.r, b.e, b.flag, b.m);
  }
  apply_half(settings, plan, bodies, lists, events);
}

}  // namespace kalventro
