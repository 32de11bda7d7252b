// An event sink that keeps what the step reported, for tests of the mechanics without files.
#pragma once

#include <vector>

#include "core/events.hpp"

namespace kalventro::testing {

struct RecordedEvents final : EventSink {
  void removed(Event event) override { removals.push_back(event); }
  void passage(const PassageRecord& record) override { passages.push_back(record); }
  void collision(const CollisionRecord& record) override { collisions.push_back(record); }
  std::vector<Event> removals;
  std::vector<PassageRecord> passages;
  std::vector<CollisionRecord> collisions;
};

}  // namespace kalventro::testing
