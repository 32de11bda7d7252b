// The built-in planet table (heliocentric elements at Julian day 2451400.5, masses, radii) and
// each planet's run settings. Rows are numbered by planet, 1 Mercurio .. 8 Neptuno; row 0 is
// unused so a planet number indexes its row.
#pragma once

#include <array>
#include <string_view>

namespace kalventro {

inline constexpr int kPlanetCount = 8;

struct Planet {
  double a = 0.0;             // semi-major axis, AU
  double e = 0.0;             // eccentricity
  double i = 0.0;             // inclination, deg
  double node = 0.0;          // longitude of the ascending node, deg
  double argper = 0.0;        // argument of perihelion, deg
  double mean_anomaly = 0.0;  // at the common epoch, deg
  double mass = 0.0;          // solar masses
  double radius_km = 0.0;     // physical radius, km
};

// (The method's table `s`: columns 1..8 are the members above, in order.)
inline constexpr std::array<Planet, kPlanetCount + 1> kPlanets = {{
    {},
    {0.38709897, 0.205622188, 7.0050053, 48.3307302, 29.1239378, 303.4539666, 1.66013679e-07, 2440.0},
    {0.72333793, 0.006771606, 3.3945712, 76.6821802, 54.8201213, 178.9704486, 2.44783833e-06, 6052.0},
    {0.99998836, 0.016736826, 0.0001213, 27.6464539, 75.3942093, 215.0034486, 3.04043264e-06, 6371.0},
    {1.52367503, 0.093290001, 1.849892, 49.5616397, 286.5090192, 303.6562023, 3.22715144e-07, 3390.0},
    {5.20399661, 0.048719684, 1.3046775, 100.4829904, 275.0927233, 6.8013147, 0.000954791938, 69911.0},
    {9.58195033, 0.055272778, 2.4852156, 113.6436321, 335.5040835, 315.9800041, 0.00028588598, 58232.0},
    {19.24744286, 0.043713914, 0.7727272, 74.0128993, 97.4115217, 140.3579592, 4.36624404e-05, 25362.0},
    {30.14125054, 0.011166945, 1.7676331, 131.7957546, 259.2549938, 273.2914807, 5.15138902e-05, 24624.0},
}};

// Planet names as the register and the console show them, 8 characters each, blank-padded
// (the method's `znomp`).
inline constexpr std::array<std::string_view, kPlanetCount + 1> kPlanetNames = {
    "", "Mercurio", "Venus   ", "Tierra  ", "Marte   ",
    "Jupiter ", "Saturno ", "Urano   ", "Neptuno ",
};

// How a run with the planet is integrated.
struct PlanetSettings {
  double step = 0.0;             // integration step, yr (the method's relativ(2))
  double output_interval = 0.0;  // between orbit-evolution lines, yr (dtsal)
  double total_time = 0.0;       // of the integration, yr (tfin)
  int moid_samples = 0;          // asteroid-orbit samples of every MOID search (nmuestras)
};

// By planet number. Jupiter's output interval is 100 yr, smaller than Mars's.
inline constexpr std::array<PlanetSettings, kPlanetCount + 1> kPlanetSettings = {{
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

}  // namespace kalventro
