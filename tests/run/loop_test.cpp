// The main loop driven from the library: accuracy against an independent integration,
// conservation of the Tisserand parameter, removals and the ends of a run.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <stdexcept>
#include <string>

#include "core/constants.hpp"
#include "core/planets.hpp"
#include "core/vec3.hpp"
#include "kepler/vis_viva.hpp"
#include "run/simulation.hpp"
#include "run/testing.hpp"
#include "support/reference.hpp"
#include "support/temp_dir.hpp"

namespace kalventro {
namespace {

using testing::Reference;
using testing::SimulationAccess;
using testing::split_lines;
using testing::TempDir;
using testing::ThreeBody;

// A run set up without the dialogue, as the dialogue would set it up.
struct LoopRun {
  explicit LoopRun(int planet, const TypedAsteroid& ast) : sim(in, out, dir.path().string()) {
    sim.choose_planet(planet);
    sim.accept_asteroid(ast);
    sim.start();
  }
  TempDir dir;
  std::istringstream in;
  std::ostringstream out;
  Simulation sim;
};

// Tisserand parameter with respect to a planet of semi-major axis ap (AU).
double tisserand(const Vec3& x, const Vec3& v, double mu, double ap) {
  const double a = vis_viva_a(norm(x), dot(v, v), mu);
  const Vec3 h = cross(x, v);
  const double hn = norm(h);
  const double p = hn * hn / mu;  // a (1 - e^2)
  return ap / a + 2.0 * (h[2] / hn) * std::sqrt(p / ap);
}

// An asteroid that stays more than 0.2 AU (20 Hill radii) from the Earth's orbit.
constexpr TypedAsteroid kQuiet{{{1.3, 0.05, 5.0, 80.0, 60.0}, 100.0}, 0.2};

TEST(Loop, QuietAsteroidFollowsTheExactEquationsOfMotionToTheMethodsError) {
  LoopRun run(3, kQuiet);
  Simulation& sim = run.sim;
  ThreeBody ref{sim.bodies().pos[1], sim.bodies().vel[1], sim.bodies().pos[2], sim.bodies().vel[2]};
  ThreeBody kepler_only = ref;  // the asteroid without the planet, to show the test can see it
  const double gs = kSunGm;
  const double gp = sim.bodies().gm[1];

  const long steps = 15000;  // 300 years at 0.02 yr
  ASSERT_EQ(sim.advance(steps), steps);
  ASSERT_FALSE(sim.ended());
  double t = 0.0;
  Reference(gs, gp).advance(ref, t, sim.time());
  t = 0.0;
  Reference(gs, 0.0).advance(kepler_only, t, sim.time());

  Vec3 dxa, dxp, dk;
  for (int c = 0; c < 3; ++c) {
    dxa[c] = sim.bodies().pos[2][c] - ref.xa[c];
    dxp[c] = sim.bodies().pos[1][c] - ref.xp[c];
    dk[c] = kepler_only.xa[c] - ref.xa[c];
  }
  // The planet is a pure two-body drift in both: this bounds the reference's own error and the
  // Kepler solver's rounding over 30000 drifts (measured 2.9e-9 AU).
  EXPECT_LT(norm(dxp), 1e-8);
  // The mixed-variable method's splitting error after 300 years at this step (measured 3.1e-6
  // AU), far below the planet's effect on the asteroid (0.09 AU).
  EXPECT_LT(norm(dxa), 1e-5);
  EXPECT_GT(norm(dk), 1e-4);
  RecordProperty("position_error_au", std::to_string(norm(dxa)));
  std::printf("asteroid position error after %.0f yr: %.3g AU (planet's effect %.3g AU)\n",
              sim.time(), norm(dxa), norm(dk));
}

TEST(Loop, TisserandParameterStaysNearlyConstant) {
  LoopRun run(3, kQuiet);
  Simulation& sim = run.sim;
  const double mu = kSunGm;
  const double t0 = tisserand(sim.bodies().pos[2], sim.bodies().vel[2], mu, kPlanets[3].a);
  double worst = 0.0;
  for (int chunk = 0; chunk < 100; ++chunk) {
    sim.advance(1000);  // 20 years
    const double t = tisserand(sim.bodies().pos[2], sim.bodies().vel[2], mu, kPlanets[3].a);
    worst = std::max(worst, std::fabs(t - t0));
  }
  EXPECT_LT(worst, 2e-4) << "T0 = " << t0;
  std::printf("Tisserand parameter %.6f varied by at most %.2g over 2000 yr\n", t0, worst);
}

// Each way an asteroid leaves through a drift: one register line, the run ends at that step,
// and the run reports how and when.
TEST(Loop, RemovalByADriftEndsTheRunWithItsLineAndOutcome) {
  struct Case {
    const char* what;
    TypedAsteroid asteroid;
    bool hyperbolic;  // the typed state's velocity doubled: unbound from the start
    const char* line;
    Outcome outcome;
  };
  const Case cases[] = {
      // Ejected at the first half drift, before it has moved.
      {"hyperbolic", kQuiet, true, " EYECTADO DEL SISTEMA SOLAR", Outcome::Ejected},
      // q = 0.002 AU, inside the Sun's radius: falls in within its first perihelion passage.
      {"Sun grazer", {{{1.0, 0.998, 5.0, 10.0, 20.0}, 90.0}, 0.0}, false, " COLISION CON EL SOL",
       Outcome::Sun},
  };
  for (const Case& c : cases) {
    LoopRun run(3, c.asteroid);
    Simulation& sim = run.sim;
    if (c.hyperbolic) {
      for (double& v : SimulationAccess::bodies(sim).vel[2]) v *= 2.0;
    }
    const Vec3 x = sim.bodies().pos[2];
    const long taken = sim.advance(100000);
    EXPECT_TRUE(sim.ended()) << c.what;
    EXPECT_EQ(sim.bodies().count, 1) << c.what;
    const RunEnd end = sim.end();
    EXPECT_EQ(end.outcome, c.outcome) << c.what;
    EXPECT_EQ(end.step, taken) << c.what;
    EXPECT_EQ(end.time, sim.time()) << c.what;
    EXPECT_LT(sim.time(), 1.0) << c.what;
    if (c.hyperbolic) {
      EXPECT_EQ(taken, 1);
      EXPECT_EQ(sim.bodies().pos[2], x);  // left beyond count, not moved
    }
    sim.finish();
    const auto reg = split_lines(run.dir.read("encuentros.txt"));
    EXPECT_EQ(reg.size(), 13u) << c.what;
    EXPECT_EQ(reg.back(), c.line) << c.what;
    EXPECT_EQ(split_lines(run.dir.read("evolorb.txt")).size(), 2u) << c.what;  // t = 0 only
  }
}

TEST(Loop, TwoRemovalsInOneStepRenumberThePendingEntry) {
  // Three slots: the planet, a quiet asteroid, and a third body. The planet (slot 1) and the
  // third body (slot 3) leave in the same half drift; after the planet's removal the third body
  // sits in slot 2, so the pending entry 3 must become 2.
  LoopRun run(3, kQuiet);
  Simulation& sim = run.sim;
  Bodies& b = SimulationAccess::bodies(sim);
  b.count = 3;
  b.identity[3] = 3;
  b.gm[3] = 0.0;
  b.pos[3] = {20000.0, 0.0, 0.0};  // beyond the ejection distance
  b.vel[3] = {0.0, 0.01, 0.0};
  b.dist[3] = 20000.0;
  for (double& v : b.vel[1]) v *= 2.0;  // the planet on a hyperbolic orbit
  sim.advance(1);
  EXPECT_EQ(b.count, 1);
  EXPECT_EQ(b.planet_count, 0);
  EXPECT_EQ(b.identity[1], 2);  // the quiet asteroid is what is left
  EXPECT_TRUE(sim.ended());
  sim.finish();
  const auto reg = split_lines(run.dir.read("encuentros.txt"));
  EXPECT_EQ(reg.size(), 14u);
}

TEST(Loop, RunEndsAtTheFirstStepWithoutOutputPastTheTotalTime) {
  // A short run: output every year, ten years in all. The step that reaches 10 writes the last
  // output; one more step is integrated and the run ends at 10.02.
  LoopRun run(3, kQuiet);
  Simulation& sim = run.sim;
  SimulationAccess::settings(sim).planet.output_interval = 1.0;
  sim.set_total_time(10.0);
  const long taken = sim.advance(100000);
  EXPECT_TRUE(sim.ended());
  EXPECT_EQ(taken, 501);
  EXPECT_EQ(sim.time(), 501 * 0.02);
  sim.finish();
  const auto evolution = split_lines(run.dir.read("evolorb.txt"));
  ASSERT_EQ(evolution.size(), 12u);
  EXPECT_EQ(evolution.back().substr(0, 12), "         10.");
  const auto console = split_lines(run.out.str());
  EXPECT_EQ(console.front(), " Tiempo (a#os),     MOID (ua)");
  EXPECT_EQ(console.size(), 11u);
  EXPECT_EQ(console.back().substr(0, 14), "           10.");
  EXPECT_EQ(sim.end().outcome, Outcome::Survived);
  EXPECT_EQ(sim.end().step, 501);
}

TEST(Loop, HookIsCalledBetweenStepsAndSeesTheRunAsItStands) {
  // Ten years at 0.02 yr: the run ends at step 500, which reaches the total time without an
  // output (the Earth's interval is 500 yr). A hook every 100 steps is called after steps
  // 100 .. 500 and sees the run's time at each.
  TempDir dir;
  std::istringstream in;
  std::ostringstream out;
  Simulation sim(in, out, dir.path().string());
  sim.choose_planet(3);
  sim.accept_asteroid(kQuiet);
  sim.set_total_time(10.0);
  std::vector<double> seen;
  sim.run([&] { seen.push_back(sim.time()); }, 100);
  EXPECT_EQ(seen, (std::vector<double>{2.0, 4.0, 6.0, 8.0, 10.0}));
  EXPECT_TRUE(sim.ended());
  EXPECT_EQ(sim.end().step, 500);
}

// The output test sums the steps since the last output and compares the sum with the interval
// to within a tolerance. With the planet's step divided by 2, 4 or 64 (a step-convergence check
// of a study) the sum runs over up to 3.2 million steps (Mercury: 200 yr at 6.25e-5 yr); its
// rounding must stay within the tolerance and exactly one step must fall inside it, so that the
// output comes at the same time as with the planet's own step, after N * divisor steps.
TEST(Loop, SmallerStepsGiveTheOutputsAtTheSameTimes) {
  for (int planet = 1; planet <= kPlanetCount; ++planet) {
    const PlanetSettings& own = kPlanetSettings[planet];
    const long per_output = std::lround(own.output_interval / own.step);
    // Well outside the planet's orbit, so that every step is a quiet one.
    const TypedAsteroid far{{{1.4 * kPlanets[planet].a, 0.05, 10.0, 80.0, 60.0}, 100.0}, 0.0};
    for (int divisor : {1, 2, 4, 64}) {
      SCOPED_TRACE("planet " + std::to_string(planet) + ", step divided by " + std::to_string(divisor));
      TempDir dir;
      std::istringstream in;
      std::ostringstream out;
      Simulation sim(in, out, dir.path().string());
      sim.choose_planet(planet);
      sim.accept_asteroid(far);
      sim.set_total_time(own.output_interval);
      if (divisor != 1) sim.set_step_divisor(divisor);
      EXPECT_EQ(sim.step_size(), own.step / divisor);
      sim.run();
      // The output at the total time, then one step more.
      EXPECT_EQ(sim.end().outcome, Outcome::Survived);
      EXPECT_EQ(sim.end().step, per_output * divisor + 1);
      const auto evolution = split_lines(dir.read("evolorb.txt"));
      ASSERT_EQ(evolution.size(), 3u);
      char at[16];
      std::snprintf(at, sizeof at, "%11.0f.", own.output_interval);
      EXPECT_EQ(evolution.back().substr(0, 12), at);
      const auto console = split_lines(out.str());
      ASSERT_EQ(console.size(), 2u);
      EXPECT_EQ(console.back().substr(0, 14), std::string("  ") + at);
    }
  }
}

TEST(Loop, StepDivisorOutsideItsRangeIsRefused) {
  TempDir dir;
  std::istringstream in;
  std::ostringstream out;
  Simulation sim(in, out, dir.path().string());
  sim.choose_planet(5);
  for (int divisor : {0, -1, kMaxStepDivisor + 1}) EXPECT_THROW(sim.set_step_divisor(divisor), std::invalid_argument);
  EXPECT_EQ(sim.step_size(), 0.1);
}

}  // namespace
}  // namespace kalventro
