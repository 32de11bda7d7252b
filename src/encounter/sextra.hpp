// Extrapolation integrator of a close approach: modified-midpoint sequences on ever finer
// subdivisions of a substep, extrapolated to zero step length.
#pragma once

#include <array>

#include "run/state.hpp"

namespace kalventro {

// Encounter state, heliocentric: y[0..2] planet position (AU), y[3..5] planet velocity
// (AU/yr), y[6..8] asteroid position, y[9..11] asteroid velocity.
inline constexpr int kEncounterSize = 12;
using EncounterState = std::array<double, kEncounterSize>;

// Equations of motion: the planet about the Sun alone (GM cte(2)); the asteroid pulled by
// the Sun, by the planet (GM rec.a) and by the indirect term. sep = planet-asteroid distance.
void deriv(const Records& rec, double x, const EncounterState& y, EncounterState& dydx,
           double& sep);

// One modified-midpoint sequence of 2 nsub small steps of hs / 2 over nsub * hs, from y into
// yout; sep is the separation at the end of the interval.
void smidpt(const Records& rec, int nsub, double hs, double x, const EncounterState& y,
            EncounterState& yout, double& sep);

// Advances y over the substep H (yr, may be negative) from elapsed time x (x becomes x + H),
// refining until the last extrapolation correction is at most eps (absolute) or 11 levels
// were used. sep is the separation of the last level's own end point. If levels_used is
// given, it receives the number of levels used: level j costs 2^j + 1 calls of deriv.
void sextra(const Records& rec, double H, double eps, double& x, EncounterState& y,
            double& sep, int* levels_used = nullptr);

}  // namespace kalventro
