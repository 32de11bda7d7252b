#include "run/batch.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "core/constants.hpp"
#include "core/lanes.hpp"

namespace kalventro {

namespace {

// Whether two runs' settings give the same fate before a drift, the same drift and kick.
bool same_step_settings(const RunSettings& a, const RunSettings& b) {
  return a.planet.step == b.planet.step && a.sun_radius == b.sun_radius &&
         a.sun_fall_distance == b.sun_fall_distance && a.ejection_inner == b.ejection_inner &&
         a.ejection_outer == b.ejection_outer;
}

// Whether the planets (slot 1) of two runs hold the same state, bit for bit: then every step
// moves them alike.
bool same_planet(const Bodies& a, const Bodies& b) {
  return std::memcmp(&a.pos[1], &b.pos[1], sizeof(Vec3)) == 0 &&
         std::memcmp(&a.vel[1], &b.vel[1], sizeof(Vec3)) == 0 &&
         std::memcmp(&a.dist[1], &b.dist[1], sizeof(double)) == 0 &&
         std::memcmp(&a.gm[1], &b.gm[1], sizeof(double)) == 0 &&
         std::memcmp(&a.hill_factor[1], &b.hill_factor[1], sizeof(double)) == 0;
}

// Steps alone after leaving the lanes, before a run is offered them again.
constexpr int kStepsAloneAfterLeaving = 16;

}  // namespace

Batch::Batch(int capacity)
    : capacity_(std::max(1, capacity)),
      lane_of_(capacity_, -1),
      alone_for_(capacity_, 0),
      // Room for the planets and the asteroids, and for a group of four read past the last.
      lanes_(2 * capacity_ + kLaneWidth),
      first_run_(lanes_.capacity()),
      planet_of_(lanes_.capacity()),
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

void Batch::fill(const Source& next) {
  while (static_cast<int>(runs_.size()) < capacity_) {
    Simulation* sim = next();
    if (sim == nullptr) break;
    if (!runs_.empty() && !same_step_settings(sim->settings, runs_.front()->settings)) {
      throw std::invalid_argument("a batch holds runs of one planet and one set of limits only");
    }
    sim->start();
    lane_of_[runs_.size()] = -1;
    alone_for_[runs_.size()] = 0;
    runs_.push_back(sim);
    arranged_ = false;
  }
}

bool Batch::ordinary(const Simulation& sim) const {
  return !sim.ended && sim.bodies.planet_count == 1 && sim.bodies.count == 2 &&
         sim.lists.skip_first_half.size() == 0;
}

void Batch::write_back(Bodies& bodies, int l) const {
  const int p = planet_of_[l];
  for (auto [k, lane] : {std::pair{1, p}, std::pair{2, l}}) {
    for (int c = 0; c < 3; ++c) {
      bodies.pos[k][c] = lanes_.X[c][lane];
      bodies.vel[k][c] = lanes_.V[c][lane];
      bodies.pos0[k][c] = start_X_[c][lane];
      bodies.vel0[k][c] = start_V_[c][lane];
    }
    bodies.dist[k] = lanes_.r[lane];
  }
}

void Batch::write_back_start(Bodies& bodies, int l) const {
  const int p = planet_of_[l];
  for (auto [k, lane] : {std::pair{1, p}, std::pair{2, l}}) {
    for (int c = 0; c < 3; ++c) {
      bodies.pos[k][c] = start_X_[c][lane];
      bodies.vel[k][c] = start_V_[c][lane];
    }
    bodies.dist[k] = start_r_[lane];
  }
}

void Batch::arrange_lanes() {
  const int n = static_cast<int>(runs_.size());
  for (int r = 0; r < n; ++r) {
    if (lane_of_[r] >= 0) write_back(runs_[r]->bodies, lane_of_[r]);
  }
  // A planet lane for every distinct planet state among the runs that step in lanes (for the
  // moment lane_of_ holds a run's planet lane), then an asteroid lane for each.
  planets_ = 0;
  for (int r = 0; r < n; ++r) {
    lane_of_[r] = -1;
    const Simulation& sim = *runs_[r];
    if (alone_for_[r] > 0 || !ordinary(sim)) continue;
    int p = 0;
    while (p < planets_ && !same_planet(runs_[first_run_[p]]->bodies, sim.bodies)) ++p;
    if (p == planets_) {
      first_run_[planets_++] = r;
      for (int c = 0; c < 3; ++c) {
        lanes_.X[c][p] = sim.bodies.pos[1][c];
        lanes_.V[c][p] = sim.bodies.vel[1][c];
      }
      lanes_.r[p] = sim.bodies.dist[1];
      lanes_.m[p] = sim.bodies.gm[1];
      hill_factor_[p] = sim.bodies.hill_factor[1];
    }
    lane_of_[r] = p;
  }
  asteroids_ = 0;
  for (int r = 0; r < n; ++r) {
    if (lane_of_[r] < 0) continue;
    Simulation& sim = *runs_[r];
    const int l = planets_ + asteroids_++;
    planet_of_[l] = lane_of_[r];
    lane_of_[r] = l;
    for (int c = 0; c < 3; ++c) {
      lanes_.X[c][l] = sim.bodies.pos[2][c];
      lanes_.V[c][l] = sim.bodies.vel[2][c];
    }
    lanes_.r[l] = sim.bodies.dist[2];
    lanes_.m[l] = sim.bodies.gm[2];
    // Its own step would find this list emptied by the kick before the second drift reads it.
    sim.lists.skip_second_half.clear();
  }
  lanes_.n = planets_ + asteroids_;
  // The kick reads whole groups of four asteroids: those past the last take a planet that is.
  std::fill(planet_of_.begin() + lanes_.n, planet_of_.begin() + planets_ + whole_lanes(asteroids_), 0);
  arranged_ = true;
}

void Batch::half_drift() {
  const RunSettings& settings = runs_.front()->settings;
  const int n = lanes_.n;
  // A body removed before its drift, or fallen into the Sun after it, is its run's to handle;
  // its lane is drifted all the same, and what it holds afterwards is not used.
  drift_starts(settings, lanes_, fate_.data());
  kepler_drift_lanes(kSunGm, runs_.front()->half, lanes_);
  for (int l = 0; l < n; ++l) {
    if (fate_[l] != DriftFate::Drift ||
        falls_into_sun(settings, lanes_.r[l], lanes_.a[l], lanes_.e[l])) {
      retake_[l] = 1;
    }
  }
}

void Batch::kick_lanes() {
  PairKicks pairs;
  pairs.n = asteroids_;
  for (int c = 0; c < 3; ++c) {
    pairs.pos[c] = lanes_.X[c].data() + planets_;
    pairs.pos0[c] = start_X_[c].data() + planets_;
    pairs.vel[c] = lanes_.V[c].data() + planets_;
    pairs.planet_pos[c] = lanes_.X[c].data();
    pairs.planet_vel[c] = lanes_.V[c].data();
    pairs.planet_pos0[c] = start_X_[c].data();
  }
  pairs.close = close_.data();
  pairs.planet = planet_of_.data() + planets_;
  pairs.planet_dist = lanes_.r.data();
  pairs.planet_gm = lanes_.m.data();
  pairs.planet_hill_factor = hill_factor_.data();
  kick_pairs(runs_.front()->settings.planet.step, pairs);
  for (int q = 0; q < asteroids_; ++q) {
    if (close_[q] != 0) retake_[planets_ + q] = 1;
  }
}

void Batch::step_lanes() {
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
    if (retake_[planet_of_[l]] != 0) retake_[l] = 1;
  }
}

void Batch::step(const Ended& ended) {
  const int n = static_cast<int>(runs_.size());
  if (n == 1 && lane_of_[0] >= 0) {
    // One run alone steps as it would on its own, from its tables.
    write_back(runs_[0]->bodies, lane_of_[0]);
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
      sim->advance_clock();
      if (sim->output_due() || !sim->time_left()) {
        write_back(sim->bodies, l);
        going = sim->end_step();
      }
    } else {
      if (l >= 0) {
        // The run takes this step again alone, from the state it started it with.
        write_back_start(sim->bodies, l);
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
      sim->ended = true;
      sim->finish();
      ended(*sim);
      arranged_ = false;
    }
  }
  runs_.resize(kept);
}

void Batch::run(const Source& next, const Ended& ended, const Simulation::StepHook& between_steps,
                long every) {
  // The source has runs left while it fills every place it is asked for.
  fill(next);
  bool source_left = size() == capacity_;
  const int refill_at = std::max(1, capacity_ / 4);  // free places that call for new runs
  long steps = 0;
  while (!runs_.empty()) {
    step(ended);
    if (source_left && capacity_ - size() >= refill_at) {
      fill(next);
      source_left = size() == capacity_;
    }
    if (between_steps && ++steps % every == 0) between_steps();
  }
}

}  // namespace kalventro
