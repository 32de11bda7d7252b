// Extrapolation integrator of a close approach (the method's `sextra`, `smidpt`, `deriv`).
//
// One substep H is covered by modified-midpoint sequences of 2, 4, 8, ... small steps; the
// results are extrapolated to zero step length (the midpoint error is even in the step, so each
// halving gains a factor 4 per column). There is no step-size control: the caller chooses H,
// and the refinement stops once the last extrapolation correction is at most eps, or after
// halvings + 1 levels, accepting the last result without notice.

#include "kepler/extrapolation.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace kalventro {

namespace {

// Rows of the extrapolation table: the most levels halvings + 1 may ask for.
constexpr int kTableRows = 20;

// Table rows 1..kTableRows (row 0 unused), one value per state component in each.
using ExtrapolationTable = std::array<EncounterState, kTableRows + 1>;

}  // namespace

void encounter_derivatives(const EncounterField& field, double /*x*/, const EncounterState& y,
                           EncounterState& dydx, double& sep) {
  const double gms = field.gm_sun;     // AU^3/yr^2
  const double gmp = field.gm_planet;  // AU^3/yr^2

  const double rp = std::sqrt(y[0] * y[0] + y[1] * y[1] + y[2] * y[2]);  // planet, AU
  const double ra = std::sqrt(y[6] * y[6] + y[7] * y[7] + y[8] * y[8]);  // asteroid, AU
  const double D0 = y[0] - y[6];
  const double D1 = y[1] - y[7];
  const double D2 = y[2] - y[8];
  const double dd = std::sqrt(D0 * D0 + D1 * D1 + D2 * D2);  // planet-asteroid, AU

  const double rp3 = rp * rp * rp;
  const double ra3 = ra * ra * ra;
  const double dd3 = dd * dd * dd;

  // The planet moves about the Sun alone: its own mass is not added to the Sun's here.
  dydx[0] = y[3];
  dydx[1] = y[4];
  dydx[2] = y[5];
  dydx[3] = -gms * y[0] / rp3;
  dydx[4] = -gms * y[1] / rp3;
  dydx[5] = -gms * y[2] / rp3;

  // The asteroid: the planet's direct pull, the Sun's pull, and the indirect term (the Sun's
  // acceleration towards the planet, felt by the heliocentric frame).
  dydx[6] = y[9];
  dydx[7] = y[10];
  dydx[8] = y[11];
  dydx[9] = gmp * D0 / dd3 - gms * y[6] / ra3 - gmp * y[0] / rp3;
  dydx[10] = gmp * D1 / dd3 - gms * y[7] / ra3 - gmp * y[1] / rp3;
  dydx[11] = gmp * D2 / dd3 - gms * y[8] / ra3 - gmp * y[2] / rp3;

  sep = dd;
}

void modified_midpoint(const EncounterField& field, int nsub, double hs, double x,
                       const EncounterState& y, EncounterState& yout, double& sep) {
  const double hh = hs / 2.0;    // small step, yr
  const int m = 2 * nsub;        // small steps over the interval nsub * hs
  const double h2 = 2.0 * hh;

  // Two staggered sequences: zm holds z(k - 1), zn holds z(k).
  EncounterState zm = y;
  EncounterState zn;
  EncounterState dz;
  double xx = x;
  encounter_derivatives(field, xx, zm, dz, sep);
  for (int k = 0; k < kEncounterSize; ++k) zn[k] = zm[k] + hh * dz[k];

  for (int step = 1; step <= m - 1; ++step) {
    xx = xx + hh;
    encounter_derivatives(field, xx, zn, dz, sep);
    for (int k = 0; k < kEncounterSize; ++k) {
      const double next = zm[k] + h2 * dz[k];
      zm[k] = zn[k];
      zn[k] = next;
    }
  }

  // Final smoothing step; this last evaluation at z(m) leaves sep at the interval's end.
  xx = xx + hh;
  encounter_derivatives(field, xx, zn, dz, sep);
  for (int k = 0; k < kEncounterSize; ++k) yout[k] = (zn[k] + zm[k] + hh * dz[k]) / 2.0;
}

void extrapolation_substep(const EncounterField& field, const ExtrapolationTuning& tuning, double H,
                           double eps, double& x, EncounterState& y, double& sep,
                           int* levels_used) {
  // Levels: one modified-midpoint sequence each, halving the small step every time.
  assert(tuning.halvings + 1 <= kTableRows);
  const int levels = std::min(tuning.halvings + 1, kTableRows);
  const int max_columns = tuning.max_columns;
  // Divisor factors: the first extrapolation column divides by 2^2 - 1, each further column
  // multiplies the factor by 2^2 (4 for the midpoint rule's even error series).
  const double fac0 = std::ldexp(1.0, tuning.first_divisor_exponent);
  const double fac_growth = std::ldexp(1.0, tuning.divisor_growth_exponent);

  ExtrapolationTable T;
  EncounterState yout;
  double hs = H;
  int nsub = 1;
  int j = 1;  // the level being computed; the last one computed on leaving the loop
  for (;; ++j) {
    modified_midpoint(field, nsub, hs, x, y, yout, sep);
    if (j == 1) {
      T[1] = yout;
    } else {
      // Richardson extrapolation along the row's columns, the newest level first; the
      // table keeps, in row j - l, the value extrapolated through l columns.
      const int columns = std::min(j - 1, max_columns);
      double err = 0.0;
      for (int k = 0; k < kEncounterSize; ++k) {
        double v = yout[k];
        T[j][k] = v;
        double fac = fac0;
        double c = 0.0;
        for (int l = 1; l <= columns; ++l) {
          c = (v - T[j - l][k]) / (fac - 1.0);
          v = v + c;
          T[j - l][k] = v;
          fac = fac * fac_growth;
        }
        err = std::max(err, std::abs(c));  // the last column's correction
      }
      if (err <= eps) break;
    }
    if (j == levels) break;
    hs = hs / 2.0;
    nsub = 2 * nsub;
  }

  if (levels_used != nullptr) *levels_used = j;
  x = x + H;
  // The most extrapolated value of the last level.
  y = T[j - std::min(j - 1, max_columns)];
}

}  // namespace kalventro
