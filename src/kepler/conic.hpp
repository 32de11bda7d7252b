// One set of conic elements: elliptic, parabolic and hyperbolic orbits alike.
#pragma once

namespace kalventro {

struct ConicElements {
  double q = 0.0;       // perihelion distance, AU
  double e = 0.0;       // eccentricity
  double i = 0.0;       // inclination, rad
  double node = 0.0;    // longitude of the ascending node, rad
  double argper = 0.0;  // argument of perihelion, rad
  double T = 0.0;       // time of perihelion passage, yr
};

}  // namespace kalventro
