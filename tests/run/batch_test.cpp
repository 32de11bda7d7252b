// Runs stepped together in a batch write what each writes alone, byte for byte.
#include "run/batch.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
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
using Typed = StartingOrbit;  // AU, deg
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

// A run taken up from its saved state in the folder of the run that was stopped: its console
// is what the stopped run had written when the state was saved, then its own lines.
struct ResumedRun {
  ResumedRun(const TempDir& folder, const std::string& console, const std::string& state)
      : dir(folder), console_before(console), sim(in, out, folder.path().string()) {
    sim.resume(state);
  }
  std::string everything() {
    return console_before + out.str() + "\n--evolorb\n" + dir.read("evolorb.txt") + "\n--encuentros\n" +
           dir.read("encuentros.txt") + "\n--ovalis\n" + dir.read("ovalis.in");
  }
  const TempDir& dir;
  std::string console_before;
  std::istringstream in;
  std::ostringstream out;
  Simulation sim;
};

// A batch is saved midway, goes on for a while (the work a kill would lose), and is stopped;
// its runs are then taken up from their saved states in a batch of another size, beside runs
// not started yet: every run writes what it writes alone, its files cut back to the state's.
TEST(Batch, RunsTakenUpFromSavedStatesWriteWhatTheyWriteAlone) {
  std::vector<std::string> alone;
  for (const Typed& typed : kTyped) {
    TypedRun run(answers(typed), kTotalTime);
    run.sim.run();
    alone.push_back(run.everything());
  }
  std::vector<std::unique_ptr<TypedRun>> runs;
  std::size_t next = 0;
  const auto take = [&]() -> Simulation* {
    if (next == std::size(kTyped)) return nullptr;
    runs.push_back(std::make_unique<TypedRun>(answers(kTyped[next++]), kTotalTime));
    return &runs.back()->sim;
  };
  struct Saved {
    std::string state;
    std::size_t console = 0;
  };
  std::map<const Simulation*, Saved> saved;
  std::vector<const Simulation*> ended;
  Batch first(4);
  long hooks = 0;
  first.run(
      take, [&](Simulation& sim) { ended.push_back(&sim); },
      [&] {
        ++hooks;
        if (hooks == 30) {
          first.each_run([&](const Simulation& sim) { saved[&sim] = {sim.saved_state(), 0}; });
          for (auto& run : runs) {
            if (saved.count(&run->sim) != 0) saved[&run->sim].console = run->out.str().size();
          }
        }
        if (hooks == 33) first.stop();
      },
      1000);
  ASSERT_EQ(hooks, 33);
  ASSERT_GE(saved.size(), 2u);
  ASSERT_LT(next, std::size(kTyped)) << "some runs are left to start in the second batch";

  std::vector<std::unique_ptr<ResumedRun>> resumed;
  std::map<std::size_t, ResumedRun*> resumed_of;  // [run] its resumed run
  std::vector<std::size_t> to_resume;
  for (std::size_t k = 0; k < runs.size(); ++k) {
    const Simulation* sim = &runs[k]->sim;
    if (std::find(ended.begin(), ended.end(), sim) != ended.end()) continue;
    ASSERT_EQ(saved.count(sim), 1u) << "run " << k << " was in the batch when it was saved";
    to_resume.push_back(k);
  }
  ASSERT_FALSE(to_resume.empty());
  std::size_t next_resumed = 0;
  Batch second(3);
  second.run(
      [&]() -> Simulation* {
        if (next_resumed < to_resume.size()) {
          const std::size_t k = to_resume[next_resumed++];
          const Saved& s = saved[&runs[k]->sim];
          resumed.push_back(std::make_unique<ResumedRun>(runs[k]->dir, runs[k]->out.str().substr(0, s.console),
                                                         s.state));
          resumed_of[k] = resumed.back().get();
          return &resumed.back()->sim;
        }
        return take();
      },
      [](Simulation&) {});
  ASSERT_EQ(runs.size(), std::size(kTyped));
  for (std::size_t k = 0; k < runs.size(); ++k) {
    const std::string got = resumed_of.count(k) != 0 ? resumed_of[k]->everything() : runs[k]->everything();
    EXPECT_EQ(got, alone[k]) << "run " << k << (resumed_of.count(k) != 0 ? ", resumed" : "");
  }
}

}  // namespace
}  // namespace kalventro
