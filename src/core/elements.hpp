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

// An asteroid as a run starts it: its orbit and where along it the body stands at the common
// epoch (time 0 of the run), the mean anomaly the dialogue calls "posicion inicial".
struct StartingOrbit {
  Elements orbit;
  double posini = 0.0;  // mean anomaly at the common epoch, deg
};

}  // namespace kalventro
