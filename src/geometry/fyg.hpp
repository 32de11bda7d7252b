// f and g propagation of one slot along its elliptic heliocentric orbit.
#pragma once

#include "run/state.hpp"

namespace kalventro {

// Moves slot k of pos (AU) and vel (AU/yr) by dt (yr) about mu = cte(2) + pmass(k), given its
// present distance r (AU, updated) and semi-major axis a (AU). e receives the eccentricity;
// an orbit with e above 0.99 is not moved and gets flag = 1 (else flag = 0).
void fyg(const Records& rec, SlotVec3& pos, SlotVec3& vel, double dt, double& r, double a,
         double& e, int k, int& flag);

}  // namespace kalventro
