// Kepler's equation of the ellipse, E - e sin E = M (the method's `solkep`).
#pragma once

namespace kalventro {

// Solves for the eccentric anomaly E (rad) given 0 <= e < 1 and the mean anomaly M (rad).
// M is reduced in place by whole turns, keeping its sign (truncation, not floor). A fast
// iteration (20 tested updates and a 21st untested) falls back to a bracketing scan when it
// does not settle, as happens for e near 1 and small M.
void solve_kepler_ellipse(double e, double& M, double& E);

}  // namespace kalventro
