// Alignment of the planets to the epoch of the first small body.
#pragma once

#include "system/state.hpp"

namespace kalventro {

// Carries slots 1..planet_count (the planets, at Julian day t0) to the epoch
// epoca(planet_count + 1) of the first small body, by drift (fyg) and kick steps of about one
// day (at least ten steps). The small bodies are left as they are.
void lleva(Bodies& bodies, double t0);

}  // namespace kalventro
