// Two pi as the two-body routines compute it: 8 atan(1), twice the computed pi.
#pragma once

#include <cmath>

namespace kalventro {

inline const double kTwoPi = 8.0 * std::atan(1.0);

}  // namespace kalventro
