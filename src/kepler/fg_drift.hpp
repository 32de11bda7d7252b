// f and g propagation along an elliptic heliocentric orbit (the method's `fyg`).
#pragma once

#include "core/vec3.hpp"

namespace kalventro {

// Moves position x (AU) and velocity v (AU/yr) by dt (yr) about mu (AU^3/yr^2), given the
// semi-major axis a (AU) and the present distance r = |x| (AU, updated). e receives the
// eccentricity; an orbit with e above 0.99 is not moved and gets flag = 1 (else flag = 0).
void drift_fg_elliptic(double mu, double a, double dt, Vec3& x, Vec3& v, double& r, double& e,
                       int& flag);

}  // namespace kalventro
