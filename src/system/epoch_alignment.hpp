// Alignment of the planets to the epoch of the first small body (the method's `lleva`).
#pragma once

#include "system/state.hpp"

namespace kalventro {

// Carries slots 1..planet_count (the planets, at Julian day t0) to the epoch
// epoch_jd(planet_count + 1) of the first small body, by drift (drift_fg_elliptic) and kick steps
// of about one day (at least ten steps). The small bodies are left as they are.
void align_planets_to_epoch(Bodies& bodies, double t0);

}  // namespace kalventro
