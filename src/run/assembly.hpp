// Placing the planet and the asteroid in the body tables, and the per-planet run settings.
#pragma once

#include <array>
#include <cmath>

#include "run/state.hpp"

namespace kalventro {

// Run settings that belong to the chosen planet.
struct PlanetSettings {
  double step = 0.0;   // integration step relativ(2), yr
  double dtsal = 0.0;  // interval between orbit-evolution outputs, yr
  double tfin = 0.0;   // total time of the integration, yr
  int nmuestras = 0;   // samples of the asteroid orbit in every MOID computation
};

// Rows 1..8 by planet number. Jupiter's output interval is 100 yr, smaller than Mars's.
inline constexpr std::array<PlanetSettings, 9> kPlanetSettings = {{
    {},
    {0.004, 200.0, 500000.0, 1000},
    {0.01, 500.0, 500000.0, 1000},
    {0.02, 500.0, 1000000.0, 1000},
    {0.05, 1000.0, 1000000.0, 2000},
    {0.1, 100.0, 1000000.0, 2000},
    {0.5, 2000.0, 20000000.0, 4000},
    {1.0, 5000.0, 20000000.0, 4000},
    {2.0, 10000.0, 50000000.0, 5000},
}};

// Degrees to radians for every angle handed to ephem1: pi / 180 with pi computed as 4 atan(1).
// (The planet's angles kept for the MOID use the literal moid(2) instead.)
inline const double kDegToRad = 4.0 * std::atan(1.0) / 180.0;

// Places planet npla (1..8) in slot 1 at the common epoch and fills moid(3..6), nplaini(1),
// pmass(1), radio(1). Returns the planet's Hill radius rhill in AU.
double place_planet(Records& rec, Bodies& bodies, int npla);

// The watch radius in planet radii shown to the user: rhill over the planet's radius,
// truncated toward zero.
int watch_radius(double rhill, int npla);

// Places the asteroid with the typed elements (a in AU, angles and the starting mean anomaly
// posini in degrees) in the next slot, at the common epoch.
void place_asteroid(Records& rec, Bodies& bodies, double a, double e, double i, double node,
                    double argper, double posini);

// Numbers the slots (primor) and carries the planets to the asteroid's epoch.
void finish_assembly(Records& rec, Bodies& bodies);

}  // namespace kalventro
