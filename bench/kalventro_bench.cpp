// Benchmarks of the hot pieces of a run.
//   cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DKALVENTRO_BUILD_BENCH=ON &&
//   cmake --build build-bench -j2 --target kalventro_bench && build-bench/kalventro_bench
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/constants.hpp"
#include "core/planets.hpp"
#include "core/vec3.hpp"
#include "geometry/moid.hpp"
#include "kepler/extrapolation.hpp"
#include "kepler/kepler_drift.hpp"
#include "kepler/osculating_elements.hpp"
#include "kepler/sincos.hpp"
#include "kepler/vis_viva.hpp"
#include "run/batch.hpp"
#include "run/simulation.hpp"
#include "run/testing.hpp"

namespace kalventro {
namespace {

using testing::SimulationAccess;

// A run of its own in a scratch folder, set up without the dialogue.
class BenchRun {
 public:
  // start: whether to start the run here (a batch starts the runs it takes itself).
  // planets: the planets present (none: the planet alone).
  BenchRun(int planet, const TypedAsteroid& ast, bool start = true, const std::vector<int>& planets = {})
      : dir_(make_dir()), sim_(in_, out_, dir_) {
    if (!planets.empty()) sim_.set_planets(planets);
    sim_.choose_planet(planet);
    sim_.accept_asteroid(ast);
    if (start) sim_.start();
  }
  ~BenchRun() {
    sim_.finish();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  Simulation& sim() { return sim_; }

 private:
  static std::string make_dir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kalventro-bench-XXXXXX").string();
    return ::mkdtemp(pattern.data());
  }
  std::string dir_;
  std::istringstream in_;
  std::ostringstream out_;
  Simulation sim_;
};

// An asteroid that stays 0.2 AU from the Earth's orbit.
constexpr TypedAsteroid kQuiet{{{1.3, 0.05, 5.0, 80.0, 60.0}, 100.0}, 0.2};

// One half-step drift of a body; the label gives the energy error of a round trip.
void kepler_drift_bench(benchmark::State& state, int slot) {
  BenchRun run(3, kQuiet);
  Simulation& sim = run.sim();
  const double gm = kSunGm;
  const double m = sim.bodies().gm[slot];
  Vec3 x = sim.bodies().pos[slot];
  Vec3 v = sim.bodies().vel[slot];
  double r = sim.bodies().dist[slot];
  double e = 0.0;
  int flag = 0;
  const double half = 0.01;
  for (auto _ : state) {
    kepler_drift(gm, half, x, v, r, e, flag, m);
    benchmark::DoNotOptimize(x);
  }
  Vec3 x2 = x, v2 = v;
  double r2 = r;
  kepler_drift(gm, half, x2, v2, r2, e, flag, m);
  kepler_drift(gm, -half, x2, v2, r2, e, flag, m);
  const double back = norm(difference(x2, x));
  char label[64];
  std::snprintf(label, sizeof label, "round trip |dx| %.1e AU", back);
  state.SetLabel(label);
}
void BM_kepler_drift_asteroid(benchmark::State& state) { kepler_drift_bench(state, 2); }
void BM_kepler_drift_planet(benchmark::State& state) { kepler_drift_bench(state, 1); }
BENCHMARK(BM_kepler_drift_asteroid);
BENCHMARK(BM_kepler_drift_planet);

// The planet's and the asteroid's half drifts together, as the drift makes them.
void BM_kepler_drift_pair(benchmark::State& state) {
  BenchRun run(3, kQuiet);
  Simulation& sim = run.sim();
  const double gm = kSunGm;
  auto body = [&](int k) {
    const Vec3& v = sim.bodies().vel[k];
    const double a = vis_viva_a(sim.bodies().dist[k], dot(v, v), gm + sim.bodies().gm[k]);
    return DriftBody{sim.bodies().pos[k], v, sim.bodies().dist[k], a, sim.bodies().gm[k], 0.0, 0};
  };
  const DriftBody p0 = body(1), a0 = body(2);
  for (auto _ : state) {
    DriftBody p = p0, a = a0;
    kepler_drift_pair(gm, 0.01, p, a);
    benchmark::DoNotOptimize(p);
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(BM_kepler_drift_pair);

// The quiet asteroid of each planet, as typed in bench/answers/planetN.txt.
constexpr TypedAsteroid kQuietOf[9] = {
    {},
    {{{0.6, 0.05, 5.0, 40.0, 50.0}, 100.0}, 0.2},  {{{0.9, 0.05, 5.0, 40.0, 50.0}, 100.0}, 0.2},
    {{{1.3, 0.05, 5.0, 80.0, 60.0}, 100.0}, 0.2},  {{{2.1, 0.05, 5.0, 40.0, 50.0}, 100.0}, 0.2},
    {{{2.6, 0.05, 5.0, 40.0, 50.0}, 100.0}, 0.2},  {{{13.0, 0.03, 3.0, 40.0, 50.0}, 100.0}, 0.2},
    {{{26.0, 0.02, 3.0, 40.0, 50.0}, 100.0}, 0.2}, {{{42.0, 0.02, 3.0, 40.0, 50.0}, 100.0}, 0.2},
};

// One whole quiet step through the real loop code: drifts, kick, removal and the output test
// (with no output due), for the planet given and its quiet asteroid.
void BM_quiet_step(benchmark::State& state) {
  const int planet = static_cast<int>(state.range(0));
  BenchRun run(planet, kQuietOf[planet]);
  Simulation& sim = run.sim();
  SimulationAccess::settings(sim).planet.output_interval = 1e30;
  sim.set_total_time(1e30);
  for (auto _ : state) {
    benchmark::DoNotOptimize(sim.step());
  }
  char label[64];
  std::snprintf(label, sizeof label, "%s, step %g yr", std::string(kPlanetNames[planet]).c_str(),
                sim.settings().planet.step);
  state.SetLabel(label);
}
BENCHMARK(BM_quiet_step)->DenseRange(1, 8);

// Steps K quiet Earth clones (their starting positions spread over the orbit, the planets
// given present) together for as long as the benchmark runs, with no output on the way.
void step_quiet_batch(benchmark::State& state, int K, const std::vector<int>& planets = {}) {
  std::vector<std::unique_ptr<BenchRun>> runs;
  for (int k = 0; k < K; ++k) {
    TypedAsteroid ast = kQuiet;
    ast.posini = 360.0 * k / K;
    runs.push_back(std::make_unique<BenchRun>(3, ast, false, planets));
    Simulation& sim = runs.back()->sim();
    SimulationAccess::settings(sim).planet.output_interval = 1e30;
    sim.set_total_time(1e30);
  }
  Batch batch(K);
  int handed = 0;
  batch.fill([&]() -> Simulation* { return handed < K ? &runs[handed++]->sim() : nullptr; });
  const auto none = [](Simulation&) {};
  for (auto _ : state) batch.step(none);
}

// One step of K quiet Earth clones stepped together (their starting positions spread over the
// orbit): the time per clone-step.
void BM_batch_step(benchmark::State& state) {
  const int K = static_cast<int>(state.range(0));
  step_quiet_batch(state, K);
  state.SetItemsProcessed(state.iterations() * K);
  state.counters["ns_per_clone_step"] = benchmark::Counter(
      static_cast<double>(state.iterations() * K), benchmark::Counter::kIsRate |
                                                        benchmark::Counter::kInvert);
}
BENCHMARK(BM_batch_step)->Arg(1)->Arg(4)->Arg(8)->Arg(16)->Arg(64)->Arg(256);

// BM_batch_step at K = 64 with the sine and cosine routines of a family (0: FMA, 1: without)
// and a width (4 or 8) chosen, to compare the choices the processor allows.
void BM_batch_step_routines(benchmark::State& state) {
  const SincosEngine engine{state.range(0) == 0 ? SincosFamily::fma : SincosFamily::no_fma,
                            static_cast<int>(state.range(1))};
  if (!sincos_engine_runs(engine)) {
    state.SkipWithError("the processor does not run these routines");
    return;
  }
  use_sincos_engine(engine);
  const int K = 64;
  step_quiet_batch(state, K);
  state.counters["ns_per_clone_step"] = benchmark::Counter(
      static_cast<double>(state.iterations() * K), benchmark::Counter::kIsRate |
                                                       benchmark::Counter::kInvert);
  state.SetLabel(std::string(sincos_family_name(engine.family)) + ", " +
                 std::to_string(engine.width) + " wide");
  use_sincos_engine(preferred_sincos_engine());
}
BENCHMARK(BM_batch_step_routines)->Args({0, 4})->Args({0, 8})->Args({1, 4})->Args({1, 8});

// A whole quiet Earth run of 20000 yr through the program's loop: a million steps and the
// forty evolution lines (osculating elements and the MOID) on the way.
void BM_quiet_run(benchmark::State& state) {
  for (auto _ : state) {
    BenchRun run(3, kQuiet, false);
    Simulation& sim = run.sim();
    sim.set_total_time(20000.0);
    sim.start();
    sim.run();
  }
}
BENCHMARK(BM_quiet_run)->Unit(benchmark::kMillisecond);

// The reference loop: a fixed chain of divisions, square roots and products that depends on
// nothing the program does. Its time, taken in the same process as the others, is the yardstick
// that turns their times into ratios a shared, busy machine still reproduces.
void BM_reference_loop(benchmark::State& state) {
  for (auto _ : state) {
    double x = 1.25;
    for (int k = 0; k < 1000; ++k) x = std::sqrt(x * 1.000001 + 0.5) / (x + 0.75) + 1.0;
    benchmark::DoNotOptimize(x);
  }
}
BENCHMARK(BM_reference_loop);

// The same with Venus to Neptune present (the Earth the clones' planet, Venus's step): the time
// per clone-step, to set beside BM_batch_step's.
void BM_batch_step_planets(benchmark::State& state) {
  const int K = static_cast<int>(state.range(0));
  const std::vector<int> planets = {2, 3, 4, 5, 6, 7, 8};
  step_quiet_batch(state, K, planets);
  state.SetItemsProcessed(state.iterations() * K);
  state.counters["ns_per_clone_step"] = benchmark::Counter(
      static_cast<double>(state.iterations() * K), benchmark::Counter::kIsRate |
                                                        benchmark::Counter::kInvert);
}
BENCHMARK(BM_batch_step_planets)->Arg(1)->Arg(16)->Arg(64);

// One output: osculating elements and the MOID, for the planet given, its quiet asteroid and
// the planet's own number of samples (1000 for planets 1-3, 2000 for 4-5, 4000 for 6-7, 5000
// for 8).
void BM_output(benchmark::State& state) {
  const int planet = static_cast<int>(state.range(0));
  BenchRun run(planet, kQuietOf[planet]);
  Simulation& sim = run.sim();
  const int n = sim.settings().planet.moid_samples;
  const MoidOrbit orbit = planet_moid_orbit(planet);
  double moid = 0.0;
  for (auto _ : state) {
    const Bodies& bodies = sim.bodies();
    const Elements el = osculating_elements_deg(kSunGm, bodies.gm[2], bodies.pos[2], bodies.vel[2]);
    moid = sampled_moid(orbit, el, n, 100.0);
    benchmark::DoNotOptimize(moid);
  }
  char label[64];
  std::snprintf(label, sizeof label, "N = %d, MOID %.6f AU", n, moid);
  state.SetLabel(label);
}
BENCHMARK(BM_output)->DenseRange(1, 8);

// One step of a pair inside three Hill radii: the encounter integration carries it.
void BM_encounter_step(benchmark::State& state) {
  BenchRun run(3, kQuiet);
  Simulation& sim = run.sim();
  SimulationAccess::settings(sim).planet.output_interval = 1e30;
  sim.set_total_time(1e30);
  // The asteroid 2.5 Hill radii from the Earth, on a slow relative orbit.
  const double rh = sim.hill_radius();
  Bodies& bodies = SimulationAccess::bodies(sim);
  const Vec3 xp = bodies.pos[1];
  const Vec3 vp = bodies.vel[1];
  bodies.pos[2] = {xp[0] + 2.5 * rh, xp[1], xp[2] + 0.1 * rh};
  bodies.vel[2] = {vp[0], vp[1] + 0.5, vp[2]};
  bodies.dist[2] = norm(bodies.pos[2]);
  const Bodies start = bodies;
  const StepLists lists = sim.lists();
  for (auto _ : state) {
    state.PauseTiming();
    bodies = start;
    SimulationAccess::lists(sim) = lists;
    SimulationAccess::set_steps_taken(sim, 0.0);
    state.ResumeTiming();
    benchmark::DoNotOptimize(sim.step());
  }
  state.SetLabel("Earth, 2.5 Hill radii");
}
BENCHMARK(BM_encounter_step);

// One extrapolation substep of the length the encounter integration takes at a separation of
// f Hill radii from the Earth; the label gives the encounter_derivatives calls and the error
// against the same interval in 64 pieces.
void BM_extrapolation_substep(benchmark::State& state) {
  const double f = static_cast<double>(state.range(0)) / 100.0;
  const EncounterField field{kSunGm, kSunGm * 3.04043264e-06};
  const ExtrapolationTuning tuning{};
  const double rh = 0.0100451;
  const double rp = 1.0;
  const double vp = std::sqrt(kSunGm / rp);
  EncounterState y0 = {rp, 0.0, 0.0, 0.0, vp, 0.0, rp + f * rh, 0.0, 0.0, 0.0, vp + 1.0, 0.3};
  const double h = 0.02 * (f * rh) / rp;  // dt * d / dist(planet)
  EncounterState y = y0;
  int levels = 0;
  for (auto _ : state) {
    y = y0;
    double x = 0.0, sep = 0.0;
    extrapolation_substep(field, tuning, h, 1e-10, x, y, sep, &levels);
    benchmark::DoNotOptimize(y);
  }
  // Level j is a modified-midpoint sequence of 2^j small steps, 2^j + 1 calls of
  // encounter_derivatives.
  int calls = 0;
  for (int j = 1; j <= levels; ++j) calls += (1 << j) + 1;
  EncounterState fine = y0;
  double x = 0.0, sep = 0.0;
  for (int k = 0; k < 64; ++k) extrapolation_substep(field, tuning, h / 64.0, 1e-10, x, fine, sep);
  double err = 0.0;
  for (int k = 6; k < 9; ++k) err = std::max(err, std::fabs(fine[k] - y[k]));
  char label[96];
  std::snprintf(label, sizeof label, "%.2f R_H, %d levels, %d deriv, |dx| %.1e AU", f, levels,
                calls, err);
  state.SetLabel(label);
}
BENCHMARK(BM_extrapolation_substep)->Arg(100)->Arg(10)->Arg(1);

}  // namespace
}  // namespace kalventro
