// The method's thresholds, each named for what it decides. Their values are the method's own:
// the passages and removals users have recorded were found with exactly these, so a value here
// is never "improved" (two exponents of one third stand side by side on purpose).
#pragma once

namespace kalventro {

// Hill radii. A planet's Hill radius is (GM_planet / (3 GM_sun))^(1/3) times a distance; the
// method takes the third root with two different exponents, each where it has always used it.
// The watch radius of the set-up (shown in the dialogue, and the retry rule's unit):
// the single-precision third, times the planet's semi-major axis.
inline constexpr double kWatchHillExponent = 0.3333300054073334;
// The encounter test of every step: the double-precision third to 13 digits, times the
// planet's present heliocentric distance.
inline constexpr double kEncounterHillExponent = 0.3333333333333;

// A pair is integrated through the step (close approach) within this many Hill radii at the
// start of the step, or this many plus the distance its radial motion covers in one step.
inline constexpr double kEncounterHillRadii = 3.0;
// Within this many Hill radii the planet dominates: a passage's minimum distance is the
// periapsis of the planetocentric two-body orbit, farther out the separation itself.
inline constexpr double kPeriapsisHillRadii = 2.0;
// An asteroid that ends an encounter step within this many Hill radii stays with the encounter
// integration: the next step's first half drift leaves it alone.
inline constexpr double kStaysInEncounterHillRadii = 2.0;
// A passage below the planet's radius is a collision when the separation is below the Hill
// radius divided by this (a third of it).
inline constexpr double kCollisionHillDivisor = 3.0;
// The dialogue offers another asteroid when the MOID exceeds this many Hill radii: such an
// orbit would give no encounters.
inline constexpr double kRetryMoidHillRadii = 5.0;
// The first substep of an encounter integration is never longer than the step divided by this.
inline constexpr double kFirstSubstepDivisor = 10.0;

}  // namespace kalventro
