// Extrapolation integrator of a close approach (the method's `sextra`, `smidpt`, `deriv`):
// modified-midpoint sequences on ever finer
// subdivisions of a substep, extrapolated to zero step length.
#pragma once

#include <array>

#include "core/vec3.hpp"

namespace kalventro {

// Encounter state, heliocentric: y[0..2] planet position (AU), y[3..5] planet velocity
// (AU/yr), y[6..8] asteroid position, y[9..11] asteroid velocity.
inline constexpr int kEncounterSize = 12;
using EncounterState = std::array<double, kEncounterSize>;

// The two mass parameters of the encounter's equations of motion.
struct EncounterField {
  double gm_sun = 0.0;     // AU^3/yr^2
  double gm_planet = 0.0;  // AU^3/yr^2
};

// How far the extrapolation refines a substep (the method's `param(1..4)`).
struct ExtrapolationTuning {
  int first_divisor_exponent = 2;   // the first column divides by 2^this - 1
  int divisor_growth_exponent = 2;  // each further column multiplies the factor by 2^this
  int halvings = 10;                // levels after the first: at most halvings + 1 levels
  int max_columns = 6;              // extrapolation columns at most
};

// Equations of motion: the planet about the Sun alone; the asteroid pulled by the Sun, by the
// planet and by the indirect term. sep = planet-asteroid distance (AU).
void encounter_derivatives(const EncounterField& field, double x, const EncounterState& y,
                           EncounterState& dydx, double& sep);

// One modified-midpoint sequence of 2 nsub small steps of hs / 2 over nsub * hs, from y into
// yout; sep is the separation at the end of the interval.
void modified_midpoint(const EncounterField& field, int nsub, double hs, double x,
                       const EncounterState& y, EncounterState& yout, double& sep);

// Advances y over the substep H (yr, may be negative) from elapsed time x (x becomes x + H),
// refining until the last extrapolation correction is at most eps (absolute) or
// tuning.halvings + 1 levels were used. sep is the separation of the last level's own end
// point. If levels_used is given, it receives the number of levels used: level j costs
// 2^j + 1 calls of encounter_derivatives.
void extrapolation_substep(const EncounterField& field, const ExtrapolationTuning& tuning, double H,
                           double eps, double& x, EncounterState& y, double& sep,
                           int* levels_used = nullptr);

}  // namespace kalventro
