// Close approaches between a massive body (the planet) and a massless one (the asteroid).
#pragma once

#include <cmath>

#include "core/events.hpp"
#include "core/lanes.hpp"
#include "core/thresholds.hpp"
#include "kepler/extrapolation.hpp"
#include "system/state.hpp"

namespace kalventro {

// True when the pair (massive slot i, massless slot j) must be integrated through the step:
// within three Hill radii rh (AU) plus the distance its radial motion covers in one step dt
// (yr), or within three Hill radii at the start of the step. dd is pos(i) - pos(j) (AU) and d its
// length, which the kick needs too. A comparison with a value that is not a number counts as a
// close approach.
bool in_close_approach(const Bodies& bodies, int i, int j, double dt, double rh, const Vec3& dd,
                       double d);

// The test itself, for one pair (T = double) or four in lanes: whether the pair is clearly
// outside both bounds, given d, the start-of-step distance d0 and the radial speed vr (AU/yr).
[[gnu::always_inline]] inline double magnitude(double v) { return std::fabs(v); }
[[gnu::always_inline]] inline Lanes4 magnitude(Lanes4 v) { return abs4(v); }
template <class T>
[[gnu::always_inline]] inline auto clearly_apart(T d, T d0, T vr, double dt, T rh) {
  return (d > (magnitude(vr * dt / rh) + kEncounterHillRadii) * rh) &
         (d0 > kEncounterHillRadii * rh);
}

// Integrates the pair from its start-of-step state over the whole step dt with the
// extrapolation integrator (tuned by tuning), reports every passage inside the Hill radius rh
// and every collision to events (a collision also goes to collision_pairs). The asteroid's
// end-of-step velocity is added to dvel_j and its position stored in posenc_j; dist(j) is
// refreshed; its identity goes to skip_second_half, and to skip_first_half when the step ends
// within two Hill radii. h1 is the longest first substep (yr), eps the integrator's absolute
// accuracy, step_end_time the time at the end of the step (yr; the method's `tiempo`).
void integrate_encounter(const ExtrapolationTuning& tuning, Bodies& bodies, StepLists& lists,
                         int i, int j, double rh, double dt, double step_end_time, double h1,
                         double eps, Vec3& dvel_j, Vec3& posenc_j, EventSink& events);

}  // namespace kalventro
