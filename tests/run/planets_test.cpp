// Runs among several planets, checked against what is known of the planets themselves: the
// conserved energy and angular momentum of the planetary system, the Jupiter-Saturn great
// inequality and the secular exchange of their eccentricities; passages named by the planet
// passed; the planets' slots, their step, and a one-planet list that changes nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <cmath>
#include <numeric>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/constants.hpp"
#include "core/planets.hpp"
#include "core/vec3.hpp"
#include "run/batch.hpp"
#include "run/simulation.hpp"
#include "run/testing.hpp"
#include "support/temp_dir.hpp"

namespace kalventro {
namespace {

using testing::TempDir;

constexpr double kTwoPi = 6.283185307179586;

// A run with the planets present, set up without the dialogue; the asteroid is massless, so
// the planets move as they would alone.
struct PlanetsRun {
  PlanetsRun(std::vector<int> planets, int chosen, const TypedAsteroid& ast, double total_time)
      : sim(in, out, dir.path().string()) {
    sim.set_planets(std::move(planets));
    sim.choose_planet(chosen);
    sim.accept_asteroid(ast);
    sim.set_total_time(total_time);
    sim.start();
  }
  TempDir dir;
  std::istringstream in;
  std::ostringstream out;
  Simulation sim;
};

// An asteroid beyond Neptune on a near-circular orbit, far from every planet for 1e5 yr.
constexpr TypedAsteroid kFarAway{{{60.0, 0.01, 1.0, 0.0, 0.0}, 0.0}, 30.0};

// The energy and angular momentum of the Sun and the planets about their barycentre, from the
// heliocentric tables, each times G (masses as GM, AU^3/yr^2).
struct Integrals {
  double energy = 0.0;
  Vec3 momentum{};
};
Integrals integrals(const Bodies& b) {
  const int n = b.planet_count;
  std::vector<double> m(n + 1);
  m[0] = kSunGm;
  double total = kSunGm;
  Vec3 mx{}, mv{};
  for (int k = 1; k <= n; ++k) {
    m[k] = b.gm[k];
    total += m[k];
    for (int c = 0; c < 3; ++c) {
      mx[c] += m[k] * b.pos[k][c];
      mv[c] += m[k] * b.vel[k][c];
    }
  }
  std::vector<Vec3> x(n + 1), v(n + 1);
  for (int c = 0; c < 3; ++c) {
    x[0][c] = -mx[c] / total;
    v[0][c] = -mv[c] / total;
  }
  for (int k = 1; k <= n; ++k) {
    for (int c = 0; c < 3; ++c) {
      x[k][c] = b.pos[k][c] + x[0][c];
      v[k][c] = b.vel[k][c] + v[0][c];
    }
  }
  Integrals out;
  for (int k = 0; k <= n; ++k) {
    out.energy += 0.5 * m[k] * dot(v[k], v[k]);
    const Vec3 l = cross(x[k], v[k]);
    for (int c = 0; c < 3; ++c) out.momentum[c] += m[k] * l[c];
    for (int j = k + 1; j <= n; ++j) out.energy -= m[k] * m[j] / norm(difference(x[k], x[j]));
  }
  return out;
}

// Heliocentric osculating semi-major axis, eccentricity and mean longitude (rad) of slot k.
struct Orbit {
  double a, e, lambda;
};
Orbit orbit_of(const Bodies& b, int k) {
  const double mu = kSunGm + b.gm[k];
  const Vec3& x = b.pos[k];
  const Vec3& v = b.vel[k];
  const double r = norm(x);
  const double a = 1.0 / (2.0 / r - dot(v, v) / mu);
  const double rv = dot(x, v);
  Vec3 ecc{};
  for (int c = 0; c < 3; ++c) ecc[c] = ((dot(v, v) - mu / r) * x[c] - rv * v[c]) / mu;
  const double e = norm(ecc);
  const double ecos = 1.0 - r / a, esin = rv / std::sqrt(mu * a);
  const double big_e = std::atan2(esin, ecos);
  const double mean = big_e - esin;
  // The planets' inclinations are a few degrees: the longitude of perihelion is taken in the
  // ecliptic.
  return {a, e, std::atan2(ecc[1], ecc[0]) + mean};
}

// The largest deviation from the first value in each half of a series.
std::pair<double, double> half_spreads(const std::vector<double>& s) {
  double first = 0.0, second = 0.0;
  const std::size_t half = s.size() / 2;
  for (std::size_t k = 0; k < s.size(); ++k) {
    const double dev = std::fabs(s[k] - s[0]);
    (k < half ? first : second) = std::max(k < half ? first : second, dev);
  }
  return {first, second};
}

TEST(PlanetsAlone, EnergyAndAngularMomentumStayBoundedOver1e5Years) {
  // A drift-kick-drift map keeps the error of the energy and of the angular momentum bounded
  // and oscillating, not growing: over 1e5 yr the second half strays no farther than the first
  // (a drift would double it), and neither far. Sun, Jupiter and Saturn; then Venus to Neptune
  // at Venus's step (Mercury's would take four times as long).
  struct Case {
    std::vector<int> planets;
    int chosen;
    double years;
  };
  const Case cases[] = {
      {{5, 6}, 5, 1e5},
      {{2, 3, 4, 5, 6, 7, 8}, 5, 1e5},
  };
  for (const Case& c : cases) {
    PlanetsRun run(c.planets, c.chosen, kFarAway, c.years);
    Simulation& sim = run.sim;
    const long per_sample = std::lround(10.0 / sim.step_size());  // every 10 yr
    std::vector<double> energy, lz;
    Integrals start = integrals(sim.bodies());
    while (!sim.ended()) {
      const Integrals now = integrals(sim.bodies());
      energy.push_back(now.energy);
      lz.push_back(norm(now.momentum));
      sim.advance(per_sample);
    }
    ASSERT_EQ(sim.bodies().count, sim.bodies().planet_count + 1);
    const auto [e1, e2] = half_spreads(energy);
    const auto [l1, l2] = half_spreads(lz);
    const double e0 = std::fabs(start.energy), l0 = norm(start.momentum);
    std::printf("planets %zu: energy spread %.3e / %.3e, momentum %.3e / %.3e\n", c.planets.size(),
                e1 / e0, e2 / e0, l1 / l0, l2 / l0);
    EXPECT_LT(e1 / e0, 1e-6);
    EXPECT_LT(e2, 1.5 * e1) << "the energy error grows";
    EXPECT_LT(l1 / l0, 1e-6);
    EXPECT_LT(l2, 1.5 * l1) << "the angular momentum error grows";
  }
}

TEST(PlanetsAlone, JupiterAndSaturnShowTheGreatInequalityAndTheSecularExchange) {
  // Five Saturn periods are close to two Jupiter periods: the angle 2 lambda_J - 5 lambda_S
  // turns once in about 882 yr, and Jupiter's semi-major axis, averaged over 60 yr (three
  // synodic periods, which removes the short terms), swings with it, about 2e-4 AU, the swing
  // stretched to about 930 yr by the motion of the perihelia. Over tens of thousands of years the
  // two eccentricities trade places: the angular momentum deficit moves from one to the other.
  constexpr double kYears = 1e5;
  PlanetsRun run({5, 6}, 5, kFarAway, kYears);
  Simulation& sim = run.sim;
  const long per_year = std::lround(1.0 / sim.step_size());
  std::vector<double> angle, a_jupiter, e_jupiter, e_saturn;
  double unwrapped = 0.0, previous = 0.0;
  while (!sim.ended()) {
    const Orbit j = orbit_of(sim.bodies(), 1), s = orbit_of(sim.bodies(), 2);
    const double raw = 2.0 * j.lambda - 5.0 * s.lambda;
    if (!angle.empty()) {
      unwrapped += std::remainder(raw - previous, kTwoPi);
    } else {
      unwrapped = raw;
    }
    previous = raw;
    angle.push_back(unwrapped);
    a_jupiter.push_back(j.a);
    e_jupiter.push_back(j.e);
    e_saturn.push_back(s.e);
    sim.advance(per_year);
  }
  // The angle's period over the first 1e4 yr, from its mean rate.
  constexpr std::size_t kSpan = 10000;
  ASSERT_GT(angle.size(), kSpan);
  const double period = kTwoPi * kSpan / std::fabs(angle[kSpan] - angle[0]);
  // Jupiter's a averaged over 60 yr; the period and amplitude of its swing are those of the
  // strongest line of its spectrum between 600 and 1300 yr, over 2e4 yr (some twenty swings).
  constexpr std::size_t kWindow = 60, kSwingSpan = 20000;
  ASSERT_GT(a_jupiter.size(), kSwingSpan + kWindow);
  std::vector<double> mean_a;
  for (std::size_t k = 0; k < kSwingSpan; ++k) {
    mean_a.push_back(std::accumulate(a_jupiter.begin() + k, a_jupiter.begin() + k + kWindow, 0.0) / kWindow);
  }
  const double centre = std::accumulate(mean_a.begin(), mean_a.end(), 0.0) / mean_a.size();
  double swing = 0.0, amplitude = 0.0;
  for (double p = 600.0; p <= 1300.0; p += 1.0) {
    double re = 0.0, im = 0.0;
    for (std::size_t k = 0; k < mean_a.size(); ++k) {
      re += (mean_a[k] - centre) * std::cos(kTwoPi * k / p);
      im += (mean_a[k] - centre) * std::sin(kTwoPi * k / p);
    }
    const double line = 2.0 * std::hypot(re, im) / mean_a.size();
    if (line > amplitude) {
      amplitude = line;
      swing = p;
    }
  }
  // The eccentricities over the whole run: they move against each other.
  const double ej = std::accumulate(e_jupiter.begin(), e_jupiter.end(), 0.0) / e_jupiter.size();
  const double es = std::accumulate(e_saturn.begin(), e_saturn.end(), 0.0) / e_saturn.size();
  double sjs = 0.0, sjj = 0.0, sss = 0.0;
  for (std::size_t k = 0; k < e_jupiter.size(); ++k) {
    sjs += (e_jupiter[k] - ej) * (e_saturn[k] - es);
    sjj += (e_jupiter[k] - ej) * (e_jupiter[k] - ej);
    sss += (e_saturn[k] - es) * (e_saturn[k] - es);
  }
  const double correlation = sjs / std::sqrt(sjj * sss);
  const auto [ej_lo, ej_hi] = std::minmax_element(e_jupiter.begin(), e_jupiter.end());
  std::printf("2 lJ - 5 lS period %.1f yr; a_J swing %.1f yr, amplitude %.3e AU; e_J %.4f..%.4f, "
              "correlation e_J, e_S %.3f\n", period, swing, amplitude, *ej_lo, *ej_hi, correlation);
  EXPECT_NEAR(period, 882.0, 30.0);
  EXPECT_NEAR(swing, 930.0, 50.0);
  EXPECT_NEAR(amplitude, 2e-4, 0.6e-4);
  EXPECT_LT(correlation, -0.9);
  EXPECT_GT(*ej_hi - *ej_lo, 0.01);
}

// An orbit crossing Jupiter's and Saturn's (q 4.8 AU, Q 9.6 AU) that passes Jupiter eight times
// in its first 1500 yr and then Saturn, near 10 000 yr. Which passage comes when depends on the
// lowest bits of the integration (a chaotic orbit): the run is long enough that Saturn's first
// passage falls inside it with some margin.
constexpr TypedAsteroid kCrosser{{{7.2, 0.33, 2.0, 100.0, 0.0}, 90.0}, 0.0};

TEST(PlanetsRun, PassagesOfJupiterThenSaturnAreNamedByThePlanetPassed) {
  // Each passage is integrated with the planet it names: that planet's GM, and the planet where
  // the tables hold that planet at that step, several AU from the other.
  PlanetsRun run({5, 6}, 5, kCrosser, 10500.0);
  Simulation& sim = run.sim;
  std::vector<int> named;
  sim.watch_passages([&](const PassageRecord& record) {
    named.push_back(record.planet);
    const Bodies& b = sim.bodies();
    const int slot = record.planet == 5 ? 1 : 2;
    EXPECT_EQ(record.state.gm, b.gm[slot]) << "passage at " << record.time;
    EXPECT_EQ(b.planet_number[b.identity[slot]], record.planet);
    EXPECT_LT(norm(difference(record.state.planet_pos, b.pos[slot])), 0.3) << "passage at " << record.time;
    EXPECT_GT(norm(difference(record.state.planet_pos, b.pos[3 - slot])), 3.0) << "passage at " << record.time;
    EXPECT_LT(norm(record.state.pos), 1.0);
  });
  sim.run();
  ASSERT_FALSE(named.empty());
  const auto first_saturn = std::find(named.begin(), named.end(), 6);
  ASSERT_NE(first_saturn, named.end()) << "no passage of Saturn";
  EXPECT_GE(first_saturn - named.begin(), 3) << "Jupiter's passages come first";
  EXPECT_EQ(std::count(named.begin(), first_saturn, 5), first_saturn - named.begin());
  // The register's planet column says the same, line by line.
  std::istringstream reg(run.dir.read("encuentros.txt"));
  std::string line;
  std::vector<int> column;
  while (std::getline(reg, line)) {
    std::istringstream words(line);
    double t, q, angle, v;
    int planet;
    if (line.size() > 40 && (words >> t >> q >> angle >> v >> planet) && words.peek() == ' ') column.push_back(planet);
  }
  EXPECT_EQ(column, named);
  EXPECT_EQ(sim.end().outcome, Outcome::Survived);
}

TEST(PlanetsRun, SlotsStepAndTheOneOfTheChosenPlanet) {
  // The planets take slots 1..P in the order of their numbers whatever order they are named in,
  // the asteroid the slot after them; the step is the smallest of theirs; the chosen planet
  // keeps its output interval, total time and Hill radius.
  TempDir dir;
  std::istringstream in;
  std::ostringstream out;
  Simulation sim(in, out, dir.path().string());
  sim.set_planets({8, 3, 5, 2});
  sim.choose_planet(5);
  sim.accept_asteroid(kCrosser);
  const Bodies& b = sim.bodies();
  ASSERT_EQ(b.planet_count, 4);
  ASSERT_EQ(b.count, 5);
  const int order[] = {0, 2, 3, 5, 8, 10};
  for (int k = 1; k <= 5; ++k) EXPECT_EQ(b.planet_number[b.identity[k]], order[k]) << k;
  EXPECT_EQ(sim.step_size(), kPlanetSettings[2].step);
  EXPECT_EQ(sim.settings().planet.output_interval, kPlanetSettings[5].output_interval);
  EXPECT_EQ(sim.settings().planet.total_time, kPlanetSettings[5].total_time);
  EXPECT_EQ(sim.hill_radius(), dialogue_hill_radius(5));
  sim.set_step_divisor(4);
  EXPECT_EQ(sim.step_size(), kPlanetSettings[2].step / 4.0);
}

TEST(PlanetsRun, EachPlanetAloneNamedChangesNoBit) {
  // For every planet, its quiet asteroid over 2000 steps with and without the planet named alone:
  // the same files and the same saved state, to the byte.
  const TypedAsteroid quiet[9] = {
      {},
      {{{0.6, 0.05, 5.0, 40.0, 50.0}, 100.0}, 0.2},  {{{0.9, 0.05, 5.0, 40.0, 50.0}, 100.0}, 0.2},
      {{{1.3, 0.05, 5.0, 80.0, 60.0}, 100.0}, 0.2},  {{{2.1, 0.05, 5.0, 40.0, 50.0}, 100.0}, 0.2},
      {{{2.6, 0.05, 5.0, 40.0, 50.0}, 100.0}, 0.2},  {{{13.0, 0.03, 3.0, 40.0, 50.0}, 100.0}, 0.2},
      {{{26.0, 0.02, 3.0, 40.0, 50.0}, 100.0}, 0.2}, {{{42.0, 0.02, 3.0, 40.0, 50.0}, 100.0}, 0.2},
  };
  for (int planet = 1; planet <= kPlanetCount; ++planet) {
    std::string text[2];
    for (int named = 0; named < 2; ++named) {
      TempDir dir;
      std::istringstream in;
      std::ostringstream out;
      Simulation sim(in, out, dir.path().string());
      if (named == 1) sim.set_planets({planet});
      sim.choose_planet(planet);
      sim.accept_asteroid(quiet[planet]);
      testing::SimulationAccess::settings(sim).planet.output_interval = 200 * sim.step_size();
      sim.start();
      sim.advance(2000);
      text[named] = sim.saved_state() + out.str() + dir.read("evolorb.txt") + dir.read("encuentros.txt");
    }
    EXPECT_EQ(text[0], text[1]) << kPlanetNames[planet];
  }
}

TEST(PlanetsRun, ListsThatNameNoSetOfPlanetsAreRefused) {
  TempDir dir;
  std::istringstream in;
  std::ostringstream out;
  for (const std::vector<int>& bad : {std::vector<int>{}, {0}, {9}, {3, 5, 3}, {-1, 2}}) {
    Simulation sim(in, out, dir.path().string());
    EXPECT_THROW(sim.set_planets(bad), std::invalid_argument);
  }
  Simulation sim(in, out, dir.path().string());
  sim.set_planets({5, 6});
  EXPECT_THROW(sim.choose_planet(3), std::invalid_argument) << "the chosen planet must be present";
}

TEST(PlanetsRun, APlanetThatWouldLeaveEndsTheRunWithAMessage) {
  // Saturn sent off on a hyperbola: it would be removed as ejected, and the run, which would
  // then be another model, stops saying which planet and when; what it wrote stays.
  PlanetsRun run({5, 6}, 5, kFarAway, 1e5);
  Simulation& sim = run.sim;
  sim.advance(10);
  Bodies& b = testing::SimulationAccess::bodies(sim);
  for (double& v : b.vel[2]) v *= 3.0;
  try {
    sim.advance(10);
    FAIL() << "the run went on without Saturn";
  } catch (const BrokenRun& err) {
    EXPECT_NE(std::string(err.what()).find("el planeta Saturno"), std::string::npos) << err.what();
  }
  EXPECT_EQ(b.planet_count, 2) << "no planet removed";
  sim.finish();
  EXPECT_FALSE(run.dir.read("evolorb.txt").empty());
}

// The console and the three files of a run, as one text to compare.
std::string everything(const PlanetsRun& run) {
  return run.out.str() + "\n--evolorb\n" + run.dir.read("evolorb.txt") + "\n--encuentros\n" +
         run.dir.read("encuentros.txt") + "\n--ovalis\n" + run.dir.read("ovalis.in");
}

TEST(PlanetsRun, CloneInABatchWritesWhatItWritesAlone) {
  // Runs among Jupiter and Saturn, and among Jupiter to Neptune, beside a run of Jupiter alone,
  // stepped together: each writes byte for byte what it writes on its own.
  constexpr double kYears = 1100.0;
  struct Clone {
    std::vector<int> planets;  // empty: Jupiter alone
    double posini;
  };
  const Clone clones[] = {{{5, 6}, 90.0}, {{}, 90.0}, {{5, 6}, 180.0}, {{5, 6, 7, 8}, 0.0}};
  std::vector<std::string> alone;
  for (const Clone& c : clones) {
    TypedAsteroid ast = kCrosser;
    ast.posini = c.posini;
    auto run = std::make_unique<PlanetsRun>(c.planets.empty() ? std::vector<int>{5} : c.planets, 5, ast, kYears);
    run->sim.run();
    alone.push_back(everything(*run));
  }
  std::vector<std::unique_ptr<PlanetsRun>> runs;
  for (const Clone& c : clones) {
    TypedAsteroid ast = kCrosser;
    ast.posini = c.posini;
    runs.push_back(std::make_unique<PlanetsRun>(c.planets.empty() ? std::vector<int>{5} : c.planets, 5, ast, kYears));
  }
  std::size_t next = 0;
  Batch batch(static_cast<int>(runs.size()));
  batch.fill([&]() -> Simulation* { return next < runs.size() ? &runs[next++]->sim : nullptr; });
  long steps = 0, in_lanes = 0;
  while (batch.size() > 0) {
    batch.step([](Simulation&) {});
    ++steps;
    in_lanes += batch.in_lanes();
  }
  for (std::size_t k = 0; k < runs.size(); ++k) EXPECT_EQ(everything(*runs[k]), alone[k]) << "clone " << k;
  // Most of the clone-steps were taken in lanes, the planets' drifts and mutual kicks shared.
  EXPECT_GT(in_lanes, 3 * steps) << in_lanes << " of " << 4 * steps;
}

TEST(PlanetsRun, TakenUpFromASavedStateWritesWhatTheUninterruptedRunWrites) {
  // The state holds every planet's slot: a run among Venus to Neptune saved in an approach to
  // Jupiter goes on as if never stopped.
  const std::vector<int> planets = {2, 3, 4, 5, 6, 7, 8};
  PlanetsRun whole(planets, 5, kCrosser, 1100.0);
  whole.sim.run();

  TempDir dir;
  std::string state, console_before;
  {
    std::istringstream in;
    std::ostringstream out;
    Simulation first(in, out, dir.path().string());
    first.set_planets(planets);
    first.choose_planet(5);
    first.accept_asteroid(kCrosser);
    first.set_total_time(1100.0);
    first.start();
    while (!first.ended() && first.lists().skip_first_half.size() == 0) first.step();
    ASSERT_FALSE(first.ended()) << "the run meets Jupiter";
    state = first.saved_state();
    EXPECT_NE(state.find("\nbodies 7 8\n"), std::string::npos);
    console_before = out.str();
    first.advance(2000);  // written after the state, and cut back when it is taken up
  }
  std::istringstream none;
  std::ostringstream out;
  Simulation resumed(none, out, dir.path().string());
  resumed.resume(state);
  resumed.run();
  EXPECT_EQ(console_before + out.str(), whole.out.str());
  for (const char* name : {"evolorb.txt", "encuentros.txt", "ovalis.in"}) {
    EXPECT_EQ(dir.read(name), whole.dir.read(name)) << name;
  }
  EXPECT_EQ(resumed.end().step, whole.sim.end().step);
}

}  // namespace
}  // namespace kalventro
