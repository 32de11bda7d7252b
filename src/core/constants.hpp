// The method's fixed constants. Several are rounded forms of known values; each is kept as it
// stands because the numbers users know (the MOID shown, the register's columns) were computed
// with it.
#pragma once

#include <cmath>

namespace kalventro {

// The Sun's GM, Gauss's constant squared in AU^3/yr^2 (cte(1)); also the central GM of every
// two-body problem of the run (cte(2)). A mass in solar masses times it is a GM.
inline constexpr double kSunGm = 39.476926421373015;

// One km/s in AU/yr (cte(3)): a speed in AU/yr divided by it is in km/s.
inline constexpr double kKmPerSecond = 0.21094952656969873;

// Two pi computed as 8 atan(1) (ddpi): the two-body routines and the osculating elements.
inline const double kTwoPi = 8.0 * std::atan(1.0);

// Two pi as a ten-digit literal (moid(1)) and degrees to radians as a literal about 5e-13 below
// pi/180 (moid(2)): the MOID search's own, so the MOID shown and written is the one users know.
inline constexpr double kTwoPiTenDigits = 6.283185307;
inline constexpr double kMoidDegree = 0.017453292519444445;

// Degrees to radians for every angle placed in the body tables: pi / 180 with pi = 4 atan(1).
inline const double kDegToRad = 4.0 * std::atan(1.0) / 180.0;

// Eccentricities within this distance of 1 (strictly) are taken as exact parabolas, wherever an
// orbit is placed, carried or turned into elements: the elliptic and hyperbolic formulas divide
// by 1 - e or e - 1. The parabola keeps the perihelion distance (placing from elements) or the
// semi-latus rectum (from a state), not the energy.
inline constexpr double kParabolicWindow = 1e-6;

// The body tables' layout: the planet in slot 1, the asteroid in slot 2 (slot 0 unused, so a
// slot number indexes its row), and the code the asteroid carries where a planet carries its
// number 1..8.
inline constexpr int kPlanetSlot = 1;
inline constexpr int kAsteroidSlot = 2;
inline constexpr int kAsteroidCode = 10;

inline constexpr double kAuPerKm = 6.6845871222684464e-09;  // AU in one km
inline constexpr double kCommonEpoch = 2451400.5;             // Julian day of time 0 of a run
inline constexpr double kDaysPerYear = 365.25;                // Julian year, days

}  // namespace kalventro
