#include "run/batch.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/constants.hpp"
#include "core/lanes.hpp"
#include "kepler/kepler_drift.hpp"
#include "run/run_tables.hpp"
#include "step/drift.hpp"
#include "step/kick.hpp"

namespace kalventro {

namespace {

// Whether two runs' settings give the same fate before a drift, the same drift and kick.
bool same_step_settings(const RunSettings& a, const RunSettings& b) {
  return a.planet.step == b.planet.step && a.sun_radius == b.sun_radius &&
         a.sun_fall_distance == b.sun_fall_distance && a.ejection_inner == b.ejection_inner &&
         a.ejection_outer == b.ejection_outer;
}

// Whether the planets of two runs hold the same state, bit for bit: then every step moves them
// alike.
bool same_planet(const Bodies& a, const Bodies& b) {
  if (a.planet_count != b.planet_count) return false;
  for (int k = kPlanetSlot; k <= a.planet_count; ++k) {
    if (std::memcmp(&a.pos[k], &b.pos[k], sizeof(Vec3)) != 0 ||
        std::memcmp(&a.vel[k], &b.vel[k], sizeof(Vec3)) != 0 ||
        std::memcmp(&a.dist[k], &b.dist[k], sizeof(double)) != 0 ||
        std::memcmp(&a.gm[k], &b.gm[k], sizeof(double)) != 0 ||
        std::memcmp(&a.hill_factor[k], &b.hill_factor[k], sizeof(double)) != 0) {
      return false;
    }
  }
  return true;
}

// Steps alone after leaving the lanes, before a run is offered them again.
constexpr int kStepsAloneAfterLeaving = 16;

}  // namespace

class Batch::Lanes {
 public:
  explicit Lanes(int capacity);
  void fill(const Source& next);
  void step(const Ended& ended);
  void run(const Source& next, const Ended& ended, const Simulation::StepHook& between_steps,
           long every);
  int size() const { return static_cast<int>(runs_.size()); }
  int in_lanes() const { return asteroids_; }
  void stop() { stopping_ = true; }
  void each_run(const std::function<void(const Simulation&)>& visit);

 private:
  // Whether a run's next step may be taken in lanes.
  bool ordinary(const Simulation& sim) const;
  // Sets up the lanes afresh for the runs whose next step is ordinary, bringing the tables of
  // the runs in lanes up to date first.
  void arrange_lanes();
  // The drifts, kick and drifts of the runs in lanes; marks the lanes whose step is not
  // ordinary (retake_).
  void step_lanes();
  void half_drift();
  void kick_lanes();
  // Lane l's state and its planet's: as they stand, or as they were at the start of the step.
  LanePair pair_now(int l) const;
  LanePair pair_start(int l) const;
  // Hands lane l's state, and its planet's, back to its run: the present state with the
  // start-of-step state as the start of the step just taken (the run's tables brought up to
  // date); or the start-of-step state as the present one, for the run to take that step again.
  void write_back(Simulation& sim, int l) const;
  void write_back_start(Simulation& sim, int l) const;

  int capacity_;
  std::vector<Simulation*> runs_;
  std::vector<int> lane_of_;  // [run] the lane of its asteroid, -1 for a run stepping alone
  // [run] steps a run that left the lanes takes alone before it is offered them again: a run
  // near the planet would otherwise try the lanes at every step of its approach.
  std::vector<int> alone_for_;
  bool arranged_ = false;     // the lanes hold every run in lanes as it stands
  bool stopping_ = false;     // run() returns after the step under way

  // The lanes: the planets of the groups first (lanes 0 .. planets_-1, each group's planets in
  // slot order), then the asteroids: those of runs among several planets (systems_ of them),
  // then those of runs of one planet.
  DriftLanes lanes_;
  int planets_ = 0;
  int asteroids_ = 0;
  int systems_ = 0;
  int groups_ = 0;
  std::vector<int> first_run_;    // [group] the first run that holds that planet state
  std::vector<int> group_lane_;   // [group] the lane of its first planet
  std::vector<int> group_count_;  // [group] its planets
  std::vector<int> planet_of_;  // [lane] an asteroid's first planet lane
  std::vector<int> count_of_;   // [lane] an asteroid's planets
  std::vector<int> group_of_;   // [run] its group while the lanes are arranged, -1 for none
  std::vector<double> hill_factor_;  // [lane] a planet's Hill factor
  // [lane] the state at the start of the step (position, velocity, distance).
  std::array<std::vector<double>, 3> start_X_, start_V_;
  std::vector<double> start_r_;
  std::vector<DriftFate> fate_;  // [lane] as drift_starts tells
  std::vector<char> retake_;     // [lane] the run takes this step again on its own
  std::vector<std::int64_t> close_;  // [asteroid lane - planets_] in close approach
};

Batch::Batch(int capacity) : lanes_(std::make_unique<Lanes>(capacity)) {}
Batch::~Batch() = default;
void Batch::fill(const Source& next) { lanes_->fill(next); }
void Batch::step(const Ended& ended) { lanes_->step(ended); }
void Batch::run(const Source& next, const Ended& ended, const Simulation::StepHook& between_steps,
                long every) {
  lanes_->run(next, ended, between_steps, every);
}
void Batch::stop() { lanes_->stop(); }
void Batch::each_run(const std::function<void(const Simulation&)>& visit) { lanes_->each_run(visit); }
int Batch::size() const { return lanes_->size(); }
int Batch::in_lanes() const { return lanes_->in_lanes(); }

Batch::Lanes::Lanes(int capacity)
    : capacity_(std::max(1, capacity)),
      lane_of_(capacity_, -1),
      alone_for_(capacity_, 0),
      // Room for the planets and the asteroids, and for a group of four read past the last.
      lanes_((kPlanetCount + 1) * capacity_ + kLaneWidth),
      first_run_(lanes_.capacity()),
      group_lane_(lanes_.capacity()),
      group_count_(lanes_.capacity()),
      planet_of_(lanes_.capacity()),
      count_of_(lanes_.capacity()),
      group_of_(capacity_),
      hill_factor_(lanes_.capacity()),
      start_r_(lanes_.capacity()),
      fate_(lanes_.capacity()),
      retake_(lanes_.capacity()),
      close_(lanes_.capacity()) {
  runs_.reserve(capacity_);
  for (int c = 0; c < 3; ++c) {
    start_X_[c].resize(lanes_.capacity());
    start_V_[c].resize(lanes_.capacity());
  }
}

void Batch::Lanes::fill(const Source& next) {
  while (static_cast<int>(runs_.size()) < capacity_) {
    Simulation* sim = next();
    if (sim == nullptr) break;
    if (!runs_.empty() && !same_step_settings(sim->settings(), runs_.front()->settings())) {
      throw std::invalid_argument("a batch holds runs of one step and one set of limits only");
    }
    if (!sim->started()) sim->start();
    lane_of_[runs_.size()] = -1;
    alone_for_[runs_.size()] = 0;
    runs_.push_back(sim);
    arranged_ = false;
  }
}

bool Batch::Lanes::ordinary(const Simulation& sim) const {
  const Bodies& bodies = sim.bodies();
  return !sim.ended() && bodies.planet_count >= 1 && bodies.count == bodies.planet_count + 1 &&
         sim.lists().skip_first_half.size() == 0;
}

LanePair Batch::Lanes::pair_now(int l) const {
  LanePair pair;
  pair.planet_count = count_of_[l];
  for (int i = 0; i <= pair.planet_count; ++i) {
    LaneBody* body = i < pair.planet_count ? &pair.planets[i] : &pair.asteroid;
    const int lane = i < pair.planet_count ? planet_of_[l] + i : l;
    for (int c = 0; c < 3; ++c) {
      body->pos[c] = lanes_.X[c][lane];
      body->vel[c] = lanes_.V[c][lane];
    }
    body->dist = lanes_.r[lane];
  }
  return pair;
}

LanePair Batch::Lanes::pair_start(int l) const {
  LanePair pair;
  pair.planet_count = count_of_[l];
  for (int i = 0; i <= pair.planet_count; ++i) {
    LaneBody* body = i < pair.planet_count ? &pair.planets[i] : &pair.asteroid;
    const int lane = i < pair.planet_count ? planet_of_[l] + i : l;
    for (int c = 0; c < 3; ++c) {
      body->pos[c] = start_X_[c][lane];
      body->vel[c] = start_V_[c][lane];
    }
    body->dist = start_r_[lane];
  }
  return pair;
}

void Batch::Lanes::write_back(Simulation& sim, int l) const {
  sim.hand_back(lane_key(), pair_now(l), pair_start(l));
}

void Batch::Lanes::write_back_start(Simulation& sim, int l) const {
  sim.retake_from(lane_key(), pair_start(l));
}

void Batch::Lanes::arrange_lanes() {
  const int n = static_cast<int>(runs_.size());
  for (int r = 0; r < n; ++r) {
    if (lane_of_[r] >= 0) write_back(*runs_[r], lane_of_[r]);
  }
  // A group of planet lanes for every distinct planet state among the runs that step in lanes
  // (for the moment lane_of_ holds a run's group), then an asteroid lane for each.
  planets_ = 0;
  groups_ = 0;
  for (int r = 0; r < n; ++r) {
    lane_of_[r] = -1;
    const Simulation& sim = *runs_[r];
    if (alone_for_[r] > 0 || !ordinary(sim)) continue;
    const Bodies& bodies = sim.bodies();
    int g = 0;
    while (g < groups_ && !same_planet(runs_[first_run_[g]]->bodies(), bodies)) ++g;
    if (g == groups_) {
      first_run_[groups_] = r;
      group_lane_[groups_] = planets_;
      group_count_[groups_] = bodies.planet_count;
      ++groups_;
      for (int k = kPlanetSlot; k <= bodies.planet_count; ++k) {
        const int p = planets_++;
        for (int c = 0; c < 3; ++c) {
          lanes_.X[c][p] = bodies.pos[k][c];
          lanes_.V[c][p] = bodies.vel[k][c];
        }
        lanes_.r[p] = bodies.dist[k];
        lanes_.m[p] = bodies.gm[k];
        hill_factor_[p] = bodies.hill_factor[k];
      }
    }
    lane_of_[r] = g;
  }
  // The asteroids of runs among several planets first, then those of runs of one.
  asteroids_ = 0;
  systems_ = 0;
  for (int r = 0; r < n; ++r) group_of_[r] = lane_of_[r];
  for (const bool several : {true, false}) {
    for (int r = 0; r < n; ++r) {
      const int g = group_of_[r];
      if (g < 0 || (group_count_[g] > 1) != several) continue;
      Simulation& sim = *runs_[r];
      const Bodies& bodies = sim.bodies();
      const int l = planets_ + asteroids_++;
      if (several) ++systems_;
      planet_of_[l] = group_lane_[g];
      count_of_[l] = group_count_[g];
      const int k = bodies.planet_count + 1;
      for (int c = 0; c < 3; ++c) {
        lanes_.X[c][l] = bodies.pos[k][c];
        lanes_.V[c][l] = bodies.vel[k][c];
      }
      lanes_.r[l] = bodies.dist[k];
      lanes_.m[l] = bodies.gm[k];
      sim.enter_lanes(lane_key());
      lane_of_[r] = l;
    }
  }
  lanes_.n = planets_ + asteroids_;
  // The kick of the runs of one planet reads whole groups of four asteroids: those past the last
  // take a planet that is.
  const int first_pair = planets_ + systems_;
  std::fill(planet_of_.begin() + lanes_.n, planet_of_.begin() + first_pair + whole_lanes(asteroids_ - systems_), 0);
  arranged_ = true;
}

void Batch::Lanes::half_drift() {
  const RunSettings& settings = runs_.front()->settings();
  const int n = lanes_.n;
  // A body removed before its drift, or fallen into the Sun after it, is its run's to handle;
  // its lane is drifted all the same, and what it holds afterwards is not used.
  drift_starts(settings, lanes_, fate_.data());
  kepler_drift_lanes(kSunGm, runs_.front()->half_step(), lanes_);
  for (int l = 0; l < n; ++l) {
    if (fate_[l] != DriftFate::Drift ||
        falls_into_sun(settings, lanes_.r[l], lanes_.a[l], lanes_.e[l])) {
      retake_[l] = 1;
    }
  }
}

void Batch::Lanes::kick_lanes() {
  const double dt = runs_.front()->settings().planet.step;
  // The asteroids of runs among several planets: a pull for each planet.
  if (systems_ > 0) {
    SystemKicks systems;
    systems.n = systems_;
    for (int c = 0; c < 3; ++c) {
      systems.pos[c] = lanes_.X[c].data() + planets_;
      systems.pos0[c] = start_X_[c].data() + planets_;
      systems.vel[c] = lanes_.V[c].data() + planets_;
      systems.planet_pos[c] = lanes_.X[c].data();
      systems.planet_vel[c] = lanes_.V[c].data();
      systems.planet_pos0[c] = start_X_[c].data();
    }
    systems.close = close_.data();
    systems.first = planet_of_.data() + planets_;
    systems.count = count_of_.data() + planets_;
    systems.planet_dist = lanes_.r.data();
    systems.planet_gm = lanes_.m.data();
    systems.planet_hill_factor = hill_factor_.data();
    kick_systems(dt, systems);
  }
  // Those of runs of one planet, four at a time (after the others: the last group of four
  // writes past the last asteroid).
  PairKicks pairs;
  pairs.n = asteroids_ - systems_;
  const int first_pair = planets_ + systems_;
  for (int c = 0; c < 3; ++c) {
    pairs.pos[c] = lanes_.X[c].data() + first_pair;
    pairs.pos0[c] = start_X_[c].data() + first_pair;
    pairs.vel[c] = lanes_.V[c].data() + first_pair;
    pairs.planet_pos[c] = lanes_.X[c].data();
    pairs.planet_vel[c] = lanes_.V[c].data();
    pairs.planet_pos0[c] = start_X_[c].data();
  }
  pairs.close = close_.data() + systems_;
  pairs.planet = planet_of_.data() + first_pair;
  pairs.planet_dist = lanes_.r.data();
  pairs.planet_gm = lanes_.m.data();
  pairs.planet_hill_factor = hill_factor_.data();
  if (pairs.n > 0) kick_pairs(dt, pairs);
  for (int q = 0; q < asteroids_; ++q) {
    if (close_[q] != 0) retake_[planets_ + q] = 1;
  }
  // The planets of each group kick each other, after the asteroids' kicks, as in kick_step.
  const std::array<const double*, 3> pos = {lanes_.X[0].data(), lanes_.X[1].data(), lanes_.X[2].data()};
  const std::array<double*, 3> vel = {lanes_.V[0].data(), lanes_.V[1].data(), lanes_.V[2].data()};
  for (int g = 0; g < groups_; ++g) {
    if (group_count_[g] > 1) mutual_kicks(dt, group_lane_[g], group_count_[g], pos, lanes_.r.data(), lanes_.m.data(), vel);
  }
}

void Batch::Lanes::step_lanes() {
  const int n = lanes_.n;
  for (int c = 0; c < 3; ++c) {
    std::copy_n(lanes_.X[c].begin(), n, start_X_[c].begin());
    std::copy_n(lanes_.V[c].begin(), n, start_V_[c].begin());
  }
  std::copy_n(lanes_.r.begin(), n, start_r_.begin());
  std::fill_n(retake_.begin(), n, 0);
  half_drift();
  kick_lanes();
  half_drift();
  // The runs of a planet lane that met something take their steps again with it.
  for (int l = planets_; l < n; ++l) {
    for (int i = 0; i < count_of_[l]; ++i) {
      if (retake_[planet_of_[l] + i] != 0) retake_[l] = 1;
    }
  }
}

void Batch::Lanes::step(const Ended& ended) {
  const int n = static_cast<int>(runs_.size());
  if (n == 1 && lane_of_[0] >= 0) {
    // One run alone steps as it would on its own, from its tables.
    write_back(*runs_[0], lane_of_[0]);
    lane_of_[0] = -1;
    arranged_ = false;
  }
  if (n > 1) {
    bool arrange = !arranged_;
    for (int r = 0; r < n && !arrange; ++r) {
      arrange = lane_of_[r] < 0 && alone_for_[r] == 0 && ordinary(*runs_[r]);
    }
    if (arrange) arrange_lanes();
    if (asteroids_ > 0) step_lanes();
  }

  int kept = 0;
  for (int r = 0; r < n; ++r) {
    Simulation* sim = runs_[r];
    const int l = lane_of_[r];
    bool going = true;
    if (l >= 0 && retake_[l] == 0) {
      // The step in lanes was the run's own step: its clock moves on, and its tables are
      // brought up to date when its end of step reads them.
      if (sim->lane_step_taken(lane_key())) {
        write_back(*sim, l);
        going = sim->end_lane_step(lane_key());
      }
    } else {
      if (l >= 0) {
        // The run takes this step again alone, from the state it started it with.
        write_back_start(*sim, l);
        lane_of_[r] = -1;
        alone_for_[r] = kStepsAloneAfterLeaving;
        arranged_ = false;
      } else if (alone_for_[r] > 0) {
        --alone_for_[r];
      }
      going = sim->step();
    }
    if (going) {
      runs_[kept] = sim;
      lane_of_[kept] = lane_of_[r];
      alone_for_[kept] = alone_for_[r];
      ++kept;
    } else {
      // The run has marked itself ended (its last step said so); its files are closed here.
      sim->finish();
      ended(*sim);
      arranged_ = false;
    }
  }
  runs_.resize(kept);
}

void Batch::Lanes::each_run(const std::function<void(const Simulation&)>& visit) {
  // The lanes hold the state of the runs in them; their tables are written from it (as at an
  // output), which the lanes never read back, so the steps that follow are the same.
  for (std::size_t r = 0; r < runs_.size(); ++r) {
    if (lane_of_[r] >= 0) write_back(*runs_[r], lane_of_[r]);
    visit(*runs_[r]);
  }
}

void Batch::Lanes::run(const Source& next, const Ended& ended,
                       const Simulation::StepHook& between_steps, long every) {
  // The source has runs left while it fills every place it is asked for.
  fill(next);
  bool source_left = size() == capacity_;
  const int refill_at = std::max(1, capacity_ / 4);  // free places that call for new runs
  long steps = 0;
  stopping_ = false;
  while (!runs_.empty() && !stopping_) {
    step(ended);
    if (source_left && capacity_ - size() >= refill_at) {
      fill(next);
      source_left = size() == capacity_;
    }
    if (between_steps && ++steps % every == 0) between_steps();
  }
}

}  // namespace kalventro
