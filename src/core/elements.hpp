// A set of heliocentric orbital elements as the user types them and the evolution file shows
// them.
#pragma once

namespace kalventro {

struct Elements {
  double a = 0.0;       // semi-major axis, AU (negative for an unbound orbit)
  double e = 0.0;       // eccentricity
  double i = 0.0;       // inclination, deg
  double node = 0.0;    // longitude of the ascending node, deg
  double argper = 0.0;  // argument of perihelion, deg
};

}  // namespace kalventro
