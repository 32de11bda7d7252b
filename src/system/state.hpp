// The state of one run: its settings, the body tables and the step lists.
//
// Body slots and identities run from 1 (index 0 is unused), so loop bounds read
// 1 .. bodies.count. A slot is a body's current index in the slot-indexed tables (planets
// first, then asteroids; a removal moves the bodies above down by one); an identity is the slot
// a body had when the system was assembled, and never changes. Coordinates of a 3-vector are
// indexed 0..2. Units: AU, years, AU/yr, AU^3/yr^2; angles in radians unless named degrees.
#pragma once

#include <array>

#include "core/planets.hpp"
#include "core/vec3.hpp"
#include "kepler/extrapolation.hpp"

namespace kalventro {

// Body slots (and identities) the tables hold: the eight planets and the asteroid.
inline constexpr int kSlots = kPlanetCount + 1;
inline constexpr int kListSize = 100;  // entries of each step list

using SlotVec3 = std::array<Vec3, kSlots + 1>;    // [slot][axis], slot 0 unused
using SlotReal = std::array<double, kSlots + 1>;  // [slot or identity], 0 unused
using SlotInt = std::array<int, kSlots + 1>;      // [slot or identity], 0 unused

// The run's settings: the step (the smallest among the planets present), the chosen planet's
// output interval and total time, and the limits and tuning every run shares.
struct RunSettings {
  PlanetSettings planet{};  // step (relativ(2)), output interval, total time, MOID samples
  // Distance from the Sun's centre that is a collision with it (AU) (radiosol(1)), and the
  // distance below which a body whose perihelion lies inside it has fallen in (radiosol(2)).
  double sun_radius = 0.005303818806292675;
  double sun_fall_distance = 0.1;
  // Heliocentric distance window (AU) outside which a body is ejected (codigo(1), codigo(2)).
  double ejection_inner = 0.005;
  double ejection_outer = 10000.0;
  ExtrapolationTuning extrapolation{};  // param(1..4)
};

// Body tables owned by the run.
struct Bodies {
  int planet_count = 1;  // planets among the slots, slots 1..planet_count (unir(1))
  int count = 0;         // occupied slots (unir(2))
  SlotVec3 pos{};        // [slot] heliocentric position, AU
  SlotVec3 vel{};        // [slot] heliocentric velocity, AU/yr
  SlotVec3 pos0{};       // [slot] position at the start of the step, AU
  SlotVec3 vel0{};       // [slot] velocity at the start of the step, AU/yr
  SlotReal dist{};       // [slot] heliocentric distance |pos|, AU
  SlotReal epoch_jd{};   // [slot] epoch of the slot's initial elements, Julian day
  SlotReal radius{};     // [slot] physical radius, AU (0 for the asteroid)
  SlotReal gm{};         // [slot] the body's GM, AU^3/yr^2, 0 for the asteroid (pmass)
  // [slot] (gm / (3 GM_sun))^kEncounterHillExponent: a Hill radius is this factor times the body's
  // heliocentric distance. Worked out once at placement; a power costs as much as a quarter
  // of a drift.
  SlotReal hill_factor{};
  SlotInt identity{};       // [slot] identity of the body in the slot (primor)
  SlotInt planet_number{};  // [identity] planet number 1..8, or 10 for the asteroid (nplaini)
  // [identity] sense of the last radial motion relative to the planet: -1 approaching,
  // +1 receding; kept across steps by the encounter integration.
  SlotInt radial_sense = [] {
    SlotInt sense{};
    for (int k = 1; k <= kSlots; ++k) sense[k] = -1;
    return sense;
  }();
};

// A list of slots or identities filled during a step, entries from 1 (the method keeps each
// as a count n... and a list l...).
class StepList {
 public:
  int size() const { return count_; }
  int operator[](int m) const { return entries_[m]; }  // m in 1..size()
  int& operator[](int m) { return entries_[m]; }
  void add(int value) { entries_[++count_] = value; }
  void clear() { count_ = 0; }
  bool contains(int value) const {
    for (int m = 1; m <= count_; ++m) {
      if (entries_[m] == value) return true;
    }
    return false;
  }

 private:
  int count_ = 0;
  std::array<int, kListSize + 1> entries_{};
};

// The lists through which the drifts, the kick and the removals of one step talk.
struct StepLists {
  StepList removals;          // slots to remove at the end of the step (lbaja)
  StepList collision_pairs;   // pairs found colliding this step: planet slot, body slot (lpar)
  StepList skip_first_half;   // identities the first half drift of the next step leaves alone (lexc1)
  StepList skip_second_half;  // identities the second half drift of this step leaves alone (lexc2)
};

}  // namespace kalventro
