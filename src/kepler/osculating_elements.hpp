// Osculating elements in degrees, for the evolution output (the method's `planorb`).
#pragma once

#include "core/elements.hpp"
#include "core/vec3.hpp"

namespace kalventro {

// The osculating elements of the body at position (AU) with velocity (AU/yr) about
// mu = gm + m (AU^3/yr^2; m is the body's own GM): a (AU, negative when unbound), e,
// inclination (deg, 0..180), node and argument of perihelion (deg, in [0, 360)). Angles are
// converted with the two pi of 8 atan(1).
Elements osculating_elements_deg(double gm, double m, const Vec3& position, const Vec3& velocity);

}  // namespace kalventro
