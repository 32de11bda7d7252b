// Conic elements, q and time of perihelion, to a state vector (the method's `ephem1`).
#pragma once

#include "core/vec3.hpp"
#include "kepler/conic.hpp"

namespace kalventro {

// Heliocentric position X (AU) and velocity V (AU/yr) at time t (yr) of the two-body orbit
// with perihelion distance q (AU), eccentricity e, inclination i, node and argument of
// perihelion argper (rad) and time of perihelion passage T (yr), about mu = GM + m.
// |e - 1| < 1e-6 takes the parabolic branch (Barker's equation in closed form), e < 1 the
// elliptic one, e > 1 the hyperbolic one.
void state_from_conic(double GM, double m, const ConicElements& el, double t, Vec3& X, Vec3& V);

}  // namespace kalventro
