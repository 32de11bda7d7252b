// Minimum Orbit Intersection Distance with the planet's orbit (the method's `taba`).
#pragma once

#include "core/elements.hpp"

namespace kalventro {

// The planet's orbit as the MOID search takes it: angles in radians.
struct MoidOrbit {
  double a = 0.0;       // semi-major axis, AU
  double e = 0.0;       // eccentricity
  double node = 0.0;    // longitude of the ascending node, rad (the method's moid(4))
  double argper = 0.0;  // argument of perihelion, rad (moid(5))
  double i = 0.0;       // inclination, rad (moid(6))
};

// The table orbit of planet 1..8, its angles converted with the MOID search's own degree
// factor.
MoidOrbit planet_moid_orbit(int planet);

// MOID (AU) by sampling the asteroid orbit at N true anomalies and searching the planet
// orbit locally around each sample with the same angular step. d (AU) widens the radial
// window (3d) and sets the give-up distance (50d). The asteroid's angles are in degrees.
// 99 when no sample qualified.
double sampled_moid(const MoidOrbit& planet, const Elements& asteroid, int N, double d);

}  // namespace kalventro
