#include "run/batch.hpp"

#include <algorithm>
#include <cassert>
#include <stdexcept>

#include "core/constants.hpp"

namespace kalventro {

namespace {

// Whether two drifts start from the same state and so end in the same one: movrel is a
// function of these values alone.
bool same_start(const DriftBody& a, const DriftBody& b) {
  return a.X == b.X && a.V == b.V && a.r == b.r && a.a == b.a && a.m == b.m;
}

}  // namespace

Batch::Batch(int capacity) : capacity_(std::max(1, capacity)) {
  runs_.reserve(capacity_);
  plans_.resize(capacity_);
  shares_.resize(capacity_);
  lanes_.reserve(capacity_ * kSlots);
  planet_owner_.reserve(capacity_ * kSlots);
  planet_slot_.reserve(capacity_ * kSlots);
}

void Batch::fill(const Source& next) {
  while (static_cast<int>(runs_.size()) < capacity_) {
    Simulation* sim = next();
    if (sim == nullptr) break;
    if (!runs_.empty() && sim->settings.planet.step != runs_.front()->settings.planet.step) {
      throw std::invalid_argument("a batch holds runs of one planet only");
    }
    sim->start();
    runs_.push_back(sim);
  }
}

void Batch::drift(int half_number) {
  const int n = static_cast<int>(runs_.size());
  lanes_.clear();
  planet_owner_.clear();
  planet_slot_.clear();
  for (int r = 0; r < n; ++r) {
    Simulation& sim = *runs_[r];
    DriftPlan& plan = plans_[r];
    plan_drift(sim.settings, sim.bodies, sim.lists, half_number, plan);
    for (int d = 1; d <= plan.ndrift; ++d) {
      const int slot = plan.drifted[d];
      DriftBody& body = plan.body[slot];
      shares_[r][slot] = -1;
      if (slot <= sim.bodies.planet_count) {
        // A planet state that an earlier run of the batch drifts already is not drifted again.
        const int distinct = static_cast<int>(planet_owner_.size());
        for (int p = 0; p < distinct; ++p) {
          if (same_start(plans_[planet_owner_[p]].body[planet_slot_[p]], body)) {
            shares_[r][slot] = p;
            break;
          }
        }
        if (shares_[r][slot] >= 0) continue;
        planet_owner_.push_back(r);
        planet_slot_.push_back(slot);
      }
      lanes_.push_back(&body);
    }
  }

  movrel_lanes(kSunGm, runs_.front()->half, lanes_.data(), static_cast<int>(lanes_.size()));

  for (int r = 0; r < n; ++r) {
    Simulation& sim = *runs_[r];
    DriftPlan& plan = plans_[r];
    for (int d = 1; d <= plan.ndrift; ++d) {
      const int slot = plan.drifted[d];
      const int p = shares_[r][slot];
      if (p >= 0) plan.body[slot] = plans_[planet_owner_[p]].body[planet_slot_[p]];
    }
    apply_drift(sim.settings, plan, sim.bodies, sim.lists, sim.events_);
  }
}

void Batch::step(const Ended& ended) {
  for (Simulation* sim : runs_) sim->begin_step();
  drift(1);
  for (Simulation* sim : runs_) sim->kick();
  drift(2);
  // Runs that ended leave the batch; the others keep their order.
  std::size_t kept = 0;
  for (std::size_t r = 0; r < runs_.size(); ++r) {
    Simulation* sim = runs_[r];
    if (sim->end_step()) {
      runs_[kept++] = sim;
    } else {
      sim->ended = true;
      sim->finish();
      ended(*sim);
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
