// Minimum Orbit Intersection Distance between an asteroid's orbit and the planet's.
#pragma once

#include "run/planets.hpp"
#include "run/state.hpp"

namespace kalventro {

// MOID (AU) by sampling the asteroid orbit at N true anomalies and searching the planet
// orbit locally around each sample with the same angular step. d (AU) widens the radial
// window (3d) and sets the give-up distance (50d). ap is the planet's row of the planet
// table (only its semi-major axis is read); the planet's e, node, argper and i come from
// rec.moid. The asteroid's argper, node and inc are in degrees, a in AU. 99 when no sample
// qualified.
double taba(const Records& rec, int N, double d, const PlanetRow& ap, double argper,
            double node, double inc, double e, double a);

}  // namespace kalventro
