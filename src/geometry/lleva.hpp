// Alignment of the planets to the epoch of the first small body.
#pragma once

#include "run/state.hpp"

namespace kalventro {

// Carries slots 1..unir(1) (the planets, at Julian day t0) to the epoch epoca(unir(1)+1) of the
// first small body, by drift (fyg) and kick steps of about one day (at least ten steps).
// The small bodies are left as they are.
void lleva(const Records& rec, Bodies& bodies, double t0);

}  // namespace kalventro
