// Placing the planet and the asteroid in the body tables, and aligning them to one epoch.
#pragma once

#include <span>

#include "core/elements.hpp"
#include "system/state.hpp"

namespace kalventro {

// The Hill radius (AU) of planet 1..8 as the set-up works it out, with the single-precision
// exponent of the watch radius (kWatchHillExponent).
double planet_hill_radius(int planet);

// Places planet 1..8 in the next slot (slot 1) at the common epoch, with its GM, radius,
// Hill factor and planet number. Returns its Hill radius (AU), as planet_hill_radius gives it.
double place_planet(Bodies& bodies, int planet);

// Places the planets present (numbers 1..8, each once, in increasing order) in slots 1..P,
// each as place_planet places it, and returns the Hill radius (AU) of `chosen`, which must be
// among them.
double place_planets(Bodies& bodies, std::span<const int> planets, int chosen);

// The watch radius in planet radii shown to the user: rhill (AU) over the planet's radius,
// truncated toward zero.
int watch_radius(double rhill, int planet);

// Places the asteroid with the typed elements (a in AU, angles in degrees) and the starting
// mean anomaly posini (degrees) in the next slot, at the common epoch.
void place_asteroid(Bodies& bodies, const Elements& typed, double posini);

// Numbers the slots (their identities) and carries the planets to the asteroid's epoch.
void finish_assembly(Bodies& bodies);

}  // namespace kalventro
