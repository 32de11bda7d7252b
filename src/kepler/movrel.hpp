// Two-body move of one body along its heliocentric orbit.
#pragma once

#include "run/state.hpp"

namespace kalventro {

// Solves the differential form of Kepler's equation, x - ec sin x + es (1 - cos x) = n dt,
// for the increment x of eccentric anomaly, given es = e sin E0, ec = e cos E0 and the mean
// motion n (rad/yr). cx, sx: cos and sin of the last iterate before its final correction;
// fp = 1 - ec cx + es sx there (r1 / a).
void keprel(double es, double ec, double n, double dt, double& x, double& cx, double& sx,
            double& fp);

// Moves X (AU), V (AU/yr) in place by dt (yr) about mu = GM + m with the f and g functions,
// or through elem and ephem1 within 1e-6 of parabolic. On entry r must equal |X|; on exit it
// is the new distance. e receives the eccentricity; flag = 1 for a hyperbolic state, which is
// left untouched, else 0.
void movrel(double GM, double dt, Vec3& X, Vec3& V, double& r, double& e, int& flag, double m);

}  // namespace kalventro
