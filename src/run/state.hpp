// The shared records, body tables and step lists of one run.
//
// Every table is indexed as the method numbers it: body slots and identities run from 1
// (index 0 is unused), so loop bounds read 1 .. unir(2). Coordinates of a 3-vector are
// indexed 0..2. Units: AU, years, AU/yr, AU^3/yr^2; angles in radians unless named degrees.
#pragma once

#include <array>
#include <cmath>
#include <string>

namespace kalventro {

inline constexpr int kSlots = 5;       // body slots (and identities) the tables hold
inline constexpr int kListSize = 100;  // entries of each step list

using Vec3 = std::array<double, 3>;
using SlotVec3 = std::array<Vec3, kSlots + 1>;     // [slot][axis], slot 0 unused
using SlotReal = std::array<double, kSlots + 1>;   // [slot or identity], 0 unused
using SlotInt = std::array<int, kSlots + 1>;       // [slot or identity], 0 unused
using StepList = std::array<int, kListSize + 1>;   // [1..100], 0 unused

// Shared records: constants, thresholds, body counts and per-body data read by many routines.
struct Records {
  // cte(1): the Sun's GM, Gauss's constant squared (AU^3/yr^2), turns solar masses into GM.
  // cte(2): the central GM of every two-body problem, equal to cte(1) for the whole run.
  // cte(3): AU/yr in one km/s; a speed in AU/yr divided by it is in km/s.
  std::array<double, 4> cte{0.0, 39.476926421373015, 39.476926421373015, 0.21094952656969873};
  // Two pi computed as 8 atan(1); differs from moid(1) in its last digits.
  double ddpi = 8.0 * std::atan(1.0);
  // moid(1): two pi as the ten-digit literal; moid(2): degrees to radians as a literal
  // about 5e-13 below pi/180; moid(3..6): the chosen planet's e, node, argper, i (rad).
  std::array<double, 7> moid{0.0, 6.283185307, 0.017453292519444445, 0.0, 0.0, 0.0, 0.0};
  // radiosol(1): distance from the Sun's centre that is a collision with it (AU);
  // radiosol(2): distance below which a body whose perihelion lies inside radiosol(1) has fallen in.
  std::array<double, 3> radiosol{0.0, 0.005303818806292675, 0.1};
  // codigo(1), codigo(2): heliocentric distance window (AU) outside which a body is ejected.
  std::array<double, 3> codigo{0.0, 0.005, 10000.0};
  // relativ(2): the integration step of the run (yr); relativ(1) is not used.
  std::array<double, 3> relativ{0.0, 0.0, 0.0};
  // unir(1): planets among the slots (slots 1..unir(1)); unir(2): occupied slots.
  std::array<int, 3> unir{0, 1, 0};
  SlotInt nplaini{};   // [identity] planet number 1..8, or 10 for the asteroid
  SlotInt primor{};    // [slot] identity of the body in the slot
  SlotReal pmass{};    // [slot] GM of the body (AU^3/yr^2), 0 for the asteroid
  std::string archi = "encuentros.txt";  // encounter register file name
  double a = 0.0;      // GM of the massive body whose pairs the kick is treating
  // Extrapolation tuning: first divisor exponent, divisor growth exponent, halvings
  // allowed, most extrapolation columns.
  std::array<int, 5> param{0, 2, 2, 10, 6};

  // Memo of the kick: (gm / (3 cte(2)))^0.3333333333333 for the massive body's gm it was
  // last worked out for. A Hill radius is this factor times the body's heliocentric distance;
  // the factor never changes during a run, and a power costs as much as a quarter of a drift.
  double hill_gm = -1.0;
  double hill_factor = 0.0;
};

// Body tables owned by the main loop.
struct Bodies {
  SlotVec3 pos{};    // [slot] heliocentric position, AU
  SlotVec3 vel{};    // [slot] heliocentric velocity, AU/yr
  SlotVec3 pos0{};   // [slot] position at the start of the step, AU
  SlotVec3 vel0{};   // [slot] velocity at the start of the step, AU/yr
  SlotReal dist{};   // [slot] heliocentric distance |pos|, AU
  SlotReal epoca{};  // [slot] epoch of the slot's initial elements, Julian day
  SlotReal radio{};  // [slot] physical radius, AU (0 for the asteroid)
  // [identity] sense of the last radial motion relative to the planet: -1 approaching,
  // +1 receding; kept across steps by the encounter integration.
  SlotInt sentido{0, -1, -1, -1, -1, -1};
};

// Step lists owned by the main loop; each is a count and 100 entries from index 1.
struct StepLists {
  int nbaja = 0;     // bodies (slots) to remove at the end of the step
  StepList lbaja{};
  int npar = 0;      // collision pairs found in this step: planet slot, then body slot
  StepList lpar{};
  int nexc1 = 0;     // identities the first half drift of the next step leaves alone
  StepList lexc1{};
  int nexc2 = 0;     // identities the second half drift of this step leaves alone
  StepList lexc2{};
};

// True when value is one of the first n entries of list.
inline bool in_list(const StepList& list, int n, int value) {
  for (int m = 1; m <= n; ++m) {
    if (list[m] == value) return true;
  }
  return false;
}

}  // namespace kalventro
