// Tests of the extrapolation integrator and the encounter equations of motion.

#include "kepler/extrapolation.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "core/constants.hpp"

namespace kalventro {
namespace {

// The Earth's GM from the planet table's mass in solar masses, AU^3/yr^2.
constexpr double kGMEarth = kSunGm * 3.04043264e-06;

// The tuning every close encounter of a run uses.
constexpr ExtrapolationTuning kTuning{};

// Accuracy the close-encounter integration asks for (AU, AU/yr).
constexpr double kEps = 1e-10;

// Heliocentric position and velocity at time t (yr) on the ellipse a (AU), e, inclination,
// node, argument of perihelion (rad), mean anomaly M0 (rad) at t = 0, about mu. Kepler's
// equation by Newton's method from E = M + e sin M, converged to rounding.
void kepler_state(double a, double e, double inc, double node, double argper, double M0,
                  double mu, double t, double* X, double* V) {
  const double n = std::sqrt(mu / (a * a * a));
  const double M = M0 + n * t;
  double E = M + e * std::sin(M);
  for (int it = 0; it < 50; ++it) {
    const double dE = (E - e * std::sin(E) - M) / (1.0 - e * std::cos(E));
    E -= dE;
    if (std::abs(dE) < 1e-15) break;
  }
  const double b = a * std::sqrt(1.0 - e * e);
  const double px = a * (std::cos(E) - e), py = b * std::sin(E);
  const double Edot = n / (1.0 - e * std::cos(E));
  const double pvx = -a * std::sin(E) * Edot, pvy = b * std::cos(E) * Edot;
  const double cO = std::cos(node), sO = std::sin(node);
  const double ci = std::cos(inc), si = std::sin(inc);
  const double cw = std::cos(argper), sw = std::sin(argper);
  const double P[3] = {cO * cw - sO * sw * ci, sO * cw + cO * sw * ci, sw * si};
  const double Q[3] = {-cO * sw - sO * cw * ci, -sO * sw + cO * cw * ci, cw * si};
  for (int k = 0; k < 3; ++k) {
    X[k] = px * P[k] + py * Q[k];
    V[k] = pvx * P[k] + pvy * Q[k];
  }
}

// Planet on an Earth-like orbit, asteroid on an inclined eccentric one, at time t.
struct TwoOrbits {
  double ap = 1.0, ep = 0.0167, ip = 0.001, np = 0.3, wp = 1.8, mp = 0.5;
  double aa = 1.4, ea = 0.3, ia = 0.35, na = 2.0, wa = 4.0, ma = 5.9;
  EncounterState at(double t) const {
    EncounterState y{};
    kepler_state(ap, ep, ip, np, wp, mp, kSunGm, t, &y[0], &y[3]);
    kepler_state(aa, ea, ia, na, wa, ma, kSunGm, t, &y[6], &y[9]);
    return y;
  }
};

// A close approach: the Earth on a circle of 1 AU; the asteroid starts 0.01 AU behind it and
// overtakes it at 2 AU/yr relative speed, passing about 0.002 AU from it (a fifth of the
// Earth's Hill radius) after some 0.005 yr.
EncounterState close_approach() {
  const double v = std::sqrt(kSunGm);
  return EncounterState{1.0, 0.0, 0.0, 0.0, v, 0.0, 1.002, -0.01, 0.0005, 0.05, v + 2.0, 0.01};
}

EncounterField encounter_field(double gm_planet) { return {kSunGm, gm_planet}; }

double max_abs_diff(const EncounterState& u, const EncounterState& w) {
  double m = 0.0;
  for (int k = 0; k < kEncounterSize; ++k) m = std::max(m, std::abs(u[k] - w[k]));
  return m;
}

// Planet-asteroid distance (AU), summed in the order the equations of motion use.
double separation(const EncounterState& y) {
  const double dx = y[0] - y[6], dy = y[1] - y[7], dz = y[2] - y[8];
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

TEST(EncounterDerivatives, PlanetPullSunPullAndIndirectTerm) {
  // Planet at (1, 0, 0), asteroid 0.01 AU beyond it on the same line. Hand-worked
  // accelerations: the asteroid's is GMp (1 - 1.01) / 0.01^3 - GMs 1.01 / 1.01^3 - GMp / 1.
  const EncounterField field = encounter_field(kGMEarth);
  const EncounterState y{1.0, 0.0, 0.0, 0.1, 6.2, 0.3, 1.01, 0.0, 0.0, -0.2, 6.0, 0.4};
  EncounterState dydx;
  double sep = 0.0;
  encounter_derivatives(field, 0.0, y, dydx, sep);
  EXPECT_NEAR(sep, 0.01, 1e-15);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(dydx[k], y[3 + k]);
    EXPECT_EQ(dydx[6 + k], y[9 + k]);
  }
  EXPECT_NEAR(dydx[3], -kSunGm, 1e-13);  // the planet feels the Sun only
  const double expected = kGMEarth * -0.01 / 1e-6 - kSunGm / (1.01 * 1.01) - kGMEarth;
  EXPECT_NEAR(dydx[9], expected, 1e-12 * std::abs(expected));
  for (int k : {4, 5, 10, 11}) EXPECT_EQ(dydx[k], 0.0);
}

TEST(Extrapolation, WithoutPlanetMassBothHalvesFollowKeplerOrbits) {
  // With the planet's GM a = 0 the asteroid feels the Sun alone, like the planet; a quarter
  // of the asteroid's period (0.41 yr) in 100 substeps must land on the Kepler solution of
  // both orbits.
  const EncounterField field = encounter_field(0.0);
  const TwoOrbits orbits;
  const double quarter = 0.25 * 6.283185307179586 * std::sqrt(std::pow(orbits.aa, 3) / kSunGm);
  constexpr int kSubsteps = 100;
  const double H = quarter / kSubsteps;
  EncounterState y = orbits.at(0.0);
  double x = 0.0, sep = 0.0;
  for (int n = 0; n < kSubsteps; ++n) extrapolation_substep(field, kTuning, H, kEps, x, y, sep);
  EXPECT_NEAR(x, quarter, 1e-14);
  const EncounterState expected = orbits.at(x);
  EXPECT_LT(max_abs_diff(y, expected), 1e-10);
}

TEST(Extrapolation, ForwardThenBackwardReturnsToTheStart) {
  // Through a close approach with the Earth's mass on: 40 substeps of +H, then 40 of -H.
  const EncounterField field = encounter_field(kGMEarth);
  const EncounterState start = close_approach();
  EncounterState y = start;
  double x = 0.0, sep = 0.0;
  const double H = 0.0005;
  double closest = separation(start);
  for (int n = 0; n < 40; ++n) {
    extrapolation_substep(field, kTuning, H, kEps, x, y, sep);
    closest = std::min(closest, sep);
  }
  EXPECT_LT(closest, 0.003);  // it went through the approach
  EXPECT_GT(max_abs_diff(y, start), 1e-3);
  for (int n = 0; n < 40; ++n) extrapolation_substep(field, kTuning, -H, kEps, x, y, sep);
  EXPECT_NEAR(x, 0.0, 1e-15);
  EXPECT_LT(max_abs_diff(y, start), 1e-9);
}

TEST(Extrapolation, ZeroSubstepLeavesStateAndTimeUnchanged) {
  const EncounterField field = encounter_field(kGMEarth);
  const EncounterState start = close_approach();
  EncounterState y = start;
  double x = 0.75, sep = 0.0;
  extrapolation_substep(field, kTuning, 0.0, kEps, x, y, sep);
  EXPECT_EQ(x, 0.75);
  EXPECT_EQ(y, start);
  EXPECT_EQ(sep, separation(start));
}

TEST(Extrapolation, OneSubstepMatchesManyTinyOnes) {
  // A substep of 0.01 yr across the nearest point of the approach against the same interval
  // in 200 pieces: the extrapolation must reach the requested accuracy on its own.
  const EncounterField field = encounter_field(kGMEarth);
  const double H = 0.01;
  EncounterState one = close_approach();
  double x1 = 0.0, sep1 = 0.0;
  extrapolation_substep(field, kTuning, H, kEps, x1, one, sep1);
  EncounterState many = close_approach();
  double x2 = 0.0, sep2 = 0.0;
  for (int n = 0; n < 200; ++n)
    extrapolation_substep(field, kTuning, H / 200, kEps, x2, many, sep2);
  EXPECT_LT(max_abs_diff(one, many), 10 * kEps);
  EXPECT_NEAR(separation(one), separation(many), 10 * kEps);
}

TEST(Extrapolation, TwoLevelsGiveTheRichardsonValueAndTheSecondLevelsSeparation) {
  // With one halving allowed (halvings = 1) and an accuracy never met, the result is the
  // first extrapolation of the two midpoint results, (4 y2 - y1) / 3 written as
  // y2 + (y2 - y1) / 3, and sep is the second level's own end-point separation.
  const EncounterField field = encounter_field(kGMEarth);
  ExtrapolationTuning one_halving;
  one_halving.halvings = 1;
  const double H = 0.004;
  const EncounterState start = close_approach();
  EncounterState y1, y2;
  double s1 = 0.0, s2 = 0.0;
  modified_midpoint(field, 1, H, 0.0, start, y1, s1);
  modified_midpoint(field, 2, H / 2, 0.0, start, y2, s2);
  EncounterState y = start;
  double x = 0.0, sep = 0.0;
  extrapolation_substep(field, one_halving, H, -1.0, x, y, sep);
  EXPECT_EQ(x, H);
  for (int k = 0; k < kEncounterSize; ++k) EXPECT_EQ(y[k], y2[k] + (y2[k] - y1[k]) / 3.0);
  EXPECT_EQ(sep, s2);
  EXPECT_NE(sep, separation(y));  // not the separation of the extrapolated state
}

TEST(Extrapolation, SeparationBelongsToTheLastLevelsOwnEndPoint) {
  // Unmet accuracy: all eleven levels run, and sep is that of the 2048-small-step sequence.
  // Either way the level count extrapolation_substep reports is the level whose separation it
  // returns. Met accuracy: sep is that of one of the levels 2..10, whose own (unextrapolated) end
  // point differs from the returned state by that level's midpoint error.
  const EncounterField field = encounter_field(kGMEarth);
  const double H = 0.004;
  const EncounterState start = close_approach();
  {
    EncounterState y = start;
    double x = 0.0, sep = 0.0;
    int used = 0;
    extrapolation_substep(field, kTuning, H, -1.0, x, y, sep, &used);
    EncounterState yout;
    double s11 = 0.0;
    modified_midpoint(field, 1024, H / 1024, 0.0, start, yout, s11);
    EXPECT_EQ(sep, s11);
    EXPECT_EQ(used, 11);
  }
  {
    EncounterState y = start;
    double x = 0.0, sep = 0.0;
    int used = 0;
    extrapolation_substep(field, kTuning, H, kEps, x, y, sep, &used);
    int level = 0;
    EncounterState own{};
    for (int j = 2, nsub = 2; j <= 11 && level == 0; ++j, nsub *= 2) {
      double sj = 0.0;
      EncounterState yout;
      modified_midpoint(field, nsub, H / nsub, 0.0, start, yout, sj);
      if (sj == sep) {
        level = j;
        own = yout;
      }
    }
    ASSERT_GE(level, 2);
    EXPECT_LT(level, 11);
    EXPECT_EQ(used, level);  // the level count it reports is the one that ended it
    EXPECT_GT(max_abs_diff(own, y), 0.0);
    EXPECT_LT(max_abs_diff(own, y), 1e-5);
  }
}

}  // namespace
}  // namespace kalventro
