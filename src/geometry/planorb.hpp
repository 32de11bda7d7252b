// Osculating heliocentric elements of one slot, for the orbit-evolution output.
#pragma once

#include "run/state.hpp"

namespace kalventro {

// Slot k's inclination (deg, 0..180), node and argument of perihelion (deg, in [0, 360)),
// eccentricity and semi-major axis (AU, negative when unbound), about mu = gm + pmass(k).
// twopi is the shared two pi (ddpi).
void planorb(const SlotVec3& pos, const SlotVec3& vel, int k, double& inc, double twopi,
             double gm, const SlotReal& pmass, double& node, double& argper, double& e,
             double& a);

}  // namespace kalventro
