// State vector to conic elements, q and time of perihelion (the method's `elem`).
#pragma once

#include "core/vec3.hpp"
#include "kepler/conic.hpp"

namespace kalventro {

// The two-body orbit about mu = GM + m through position X (AU) and velocity V (AU/yr) at
// time t (yr): perihelion distance q (AU), eccentricity e (exactly 1 within 1e-6 of it),
// inclination i in [0, pi], node in (-pi, pi], argument of perihelion argper (rad, not
// normalised) and time of perihelion passage T (yr).
ConicElements conic_from_state(double GM, double m, double t, const Vec3& X, const Vec3& V);

}  // namespace kalventro
