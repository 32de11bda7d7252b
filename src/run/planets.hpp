// The built-in planet table: heliocentric elements at Julian day 2451400.5, masses and radii.
#pragma once

#include <array>
#include <string_view>

namespace kalventro {

// One row: [1] a (AU), [2] e, [3] i (deg), [4] node (deg), [5] argper (deg), [6] mean anomaly
// at the epoch (deg), [7] mass (solar masses), [8] radius (km). Index 0 unused.
using PlanetRow = std::array<double, 9>;

inline constexpr std::array<PlanetRow, 9> s = {{
    {},
    {0, 0.38709897, 0.205622188, 7.0050053, 48.3307302, 29.1239378, 303.4539666, 1.66013679e-07, 2440.0},
    {0, 0.72333793, 0.006771606, 3.3945712, 76.6821802, 54.8201213, 178.9704486, 2.44783833e-06, 6052.0},
    {0, 0.99998836, 0.016736826, 0.0001213, 27.6464539, 75.3942093, 215.0034486, 3.04043264e-06, 6371.0},
    {0, 1.52367503, 0.093290001, 1.849892, 49.5616397, 286.5090192, 303.6562023, 3.22715144e-07, 3390.0},
    {0, 5.20399661, 0.048719684, 1.3046775, 100.4829904, 275.0927233, 6.8013147, 0.000954791938, 69911.0},
    {0, 9.58195033, 0.055272778, 2.4852156, 113.6436321, 335.5040835, 315.9800041, 0.00028588598, 58232.0},
    {0, 19.24744286, 0.043713914, 0.7727272, 74.0128993, 97.4115217, 140.3579592, 4.36624404e-05, 25362.0},
    {0, 30.14125054, 0.011166945, 1.7676331, 131.7957546, 259.2549938, 273.2914807, 5.15138902e-05, 24624.0},
}};

// Planet names, 8 characters each, blank-padded.
inline constexpr std::array<std::string_view, 9> znomp = {
    "", "Mercurio", "Venus   ", "Tierra  ", "Marte   ",
    "Jupiter ", "Saturno ", "Urano   ", "Neptuno ",
};

inline constexpr double kAuPerKm = 6.6845871222684464e-09;  // AU in one km
inline constexpr double kCommonEpoch = 2451400.5;             // Julian day of tiempo = 0
inline constexpr double kDaysPerYear = 365.25;

}  // namespace kalventro
