// Runs stepped together in a batch write what each writes alone, byte for byte.
#include "run/batch.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace kalventro {
namespace {

using testing::TempDir;

// One run in a folder of its own: its typed answers, its console, its files.
struct TypedRun {
  TypedRun(const std::string& answers, double total_time)
      : in(answers), sim(in, out, dir.path().string()) {
    sim.dialogue();
    sim.set_total_time(total_time);
  }
  // The console and the three files, as one text to compare.
  std::string everything() {
    return out.str() + "\n--evolorb\n" + dir.read("evolorb.txt") + "\n--encuentros\n" +
           dir.read("encuentros.txt") + "\n--ovalis\n" + dir.read("ovalis.in");
  }
  TempDir dir;
  std::istringstream in;
  std::ostringstream out;
  Simulation sim;
};

// Earth runs over 2000 yr: quiet ones, Earth-crossers with passages inside the Hill radius, one
// that falls into the Sun within a year and one ejected at its first step, so that runs leave
// the batch at different steps and new ones take their places.
struct Typed {
  Elements orbit;  // AU, deg
  double posini;   // deg
};
const Typed kTyped[] = {
    {{1.3, 0.05, 5, 80, 60}, 100},       // quiet
    {{1.3, 0.3, 5, 0, 127.6}, 0},        // Earth-crosser
    {{1.0, 0.998, 5, 10, 20}, 90},       // Sun grazer
    {{1.3, 0.3, 180, 0, 127.6}, 270},    // retrograde Earth-crosser
    {{1e6, 0.5, 5, 10, 20}, 0},          // unbound at once
    {{1.3, 0.3, 5, 0, 127.6}, 90},       // Earth-crosser
    {{1.3, 0.3, 5, 0, 127.6}, 180},      // Earth-crosser
    {{2.0, 0.5, 10, 30, 200}, 45},       // crosses Mars's orbit
    // On the Earth's own orbit, 0.1 deg ahead of it (0.0017 AU): falls onto it within 0.01 yr.
    {{0.99998836, 0.016736826, 0.0001213, 27.6464539, 75.3942093}, 215.1034486},
};

// The answers typed for one of them, keeping the asteroid when another is offered.
std::string answers(const Typed& t) {
  std::ostringstream text;
  text.precision(17);
  for (const DialogueAnswer& answer : dialogue_answers(3, t.orbit, t.posini)) {
    if (answer.kind == DialogueAnswer::Kind::KeepAsteroid) {
      text << kKeepAsteroidAnswer << "\n";
    } else {
      text << answer.value << "\n";
    }
  }
  return text.str();
}
constexpr double kTotalTime = 2000.0;

TEST(Batch, EveryRunWritesWhatItWritesAloneForEveryBatchSize) {
  std::vector<std::string> alone;
  std::vector<RunEnd> alone_end;
  for (const Typed& typed : kTyped) {
    TypedRun run(answers(typed), kTotalTime);
    run.sim.run();
    alone.push_back(run.everything());
    alone_end.push_back(run.sim.end());
  }
  // The Earth-crossers pass inside the Hill radius: their plot files have lines.
  const std::string& crosser = alone[1];
  ASSERT_LT(crosser.find("--ovalis\n") + 9, crosser.size());

  for (int capacity : {1, 3, 8, 64}) {
    std::vector<std::unique_ptr<TypedRun>> runs;
    std::size_t next = 0;
    std::vector<int> order;  // the runs in the order they ended
    Batch batch(capacity);
    long hooks = 0;
    int most_in_lanes = 0;  // the runs seen stepping in lanes at once
    batch.run(
        [&]() -> Simulation* {
          if (next == std::size(kTyped)) return nullptr;
          runs.push_back(std::make_unique<TypedRun>(answers(kTyped[next++]), kTotalTime));
          return &runs.back()->sim;
        },
        [&](Simulation& sim) {
          for (std::size_t k = 0; k < runs.size(); ++k) {
            if (&runs[k]->sim == &sim) order.push_back(static_cast<int>(k));
          }
        },
        [&] {
          ++hooks;
          most_in_lanes = std::max(most_in_lanes, batch.in_lanes());
        },
        1000);
    ASSERT_EQ(runs.size(), std::size(kTyped));
    EXPECT_EQ(order.size(), std::size(kTyped)) << "batch of " << capacity;
    EXPECT_GT(hooks, 0);
    // The ordinary steps of a batch are taken in lanes (one run alone steps on its own).
    if (capacity > 1) {
      EXPECT_GE(most_in_lanes, 2) << "batch of " << capacity;
    }
    for (std::size_t k = 0; k < runs.size(); ++k) {
      EXPECT_EQ(runs[k]->everything(), alone[k]) << "run " << k << ", batch of " << capacity;
      EXPECT_EQ(runs[k]->sim.end().outcome, alone_end[k].outcome) << "run " << k;
      EXPECT_EQ(runs[k]->sim.end().step, alone_end[k].step) << "run " << k;
    }
  }
  // The batch saw every way of leaving it: the Sun, an ejection, a collision with the planet,
  // and survival to the end.
  EXPECT_EQ(alone_end[2].outcome, Outcome::Sun);
  EXPECT_EQ(alone_end[4].outcome, Outcome::Ejected);
  EXPECT_EQ(alone_end[8].outcome, Outcome::Collided);
  EXPECT_EQ(alone_end[0].outcome, Outcome::Survived);
}

}  // namespace
}  // namespace kalventro
