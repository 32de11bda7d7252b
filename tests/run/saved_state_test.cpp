// A run taken up from its saved state goes on as if it had never stopped, and a state that is
// not sound is refused with the run's files untouched.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "run/simulation.hpp"
#include "support/temp_dir.hpp"

namespace kalventro {
namespace {

using testing::TempDir;

// The Earth-crosser of the register examples over 2000 yr: passages inside the Hill radius,
// so that a state can be taken in the middle of a close approach.
const Elements kCrosser{1.3, 0.3, 5.0, 0.0, 127.6};
constexpr double kPosini = 270.0;
constexpr double kTotalTime = 2000.0;

std::string typed_answers() {
  std::ostringstream text;
  text.precision(17);
  for (const DialogueAnswer& answer : dialogue_answers(3, kCrosser, kPosini)) {
    if (answer.kind == DialogueAnswer::Kind::KeepAsteroid) {
      text << kKeepAsteroidAnswer << "\n";
    } else {
      text << answer.value << "\n";
    }
  }
  return text.str();
}

std::string files_of(const TempDir& dir) {
  return dir.read("evolorb.txt") + "--\n" + dir.read("encuentros.txt") + "--\n" + dir.read("ovalis.in");
}

// The run set up in dir, not started.
struct CrosserRun {
  explicit CrosserRun(const TempDir& dir) : in(typed_answers()), sim(in, out, dir.path().string()) {
    sim.dialogue();
    sim.set_total_time(kTotalTime);
  }
  std::istringstream in;
  std::ostringstream out;
  Simulation sim;
};

// Steps until the run is inside a close approach whose next first half drift is the encounter
// integration's (the step lists carry it over): the state there holds more than the tables.
void step_into_an_approach(Simulation& sim) {
  while (!sim.ended() && sim.saved_state().find("skip_first_half 0") != std::string::npos) sim.step();
}

TEST(SavedState, ARunTakenUpInsideAnApproachWritesWhatTheUninterruptedRunWrites) {
  TempDir whole_dir;
  CrosserRun whole(whole_dir);
  whole.sim.run();

  TempDir dir;
  std::string console_before, state;
  {
    CrosserRun first(dir);
    first.sim.start();
    step_into_an_approach(first.sim);
    ASSERT_FALSE(first.sim.ended()) << "the run meets the planet";
    state = first.sim.saved_state();
    console_before = first.out.str();
    // Work done after the state was saved and lost with the process: written, then cut back.
    first.sim.advance(20000);
  }
  std::istringstream none;
  std::ostringstream out;
  Simulation resumed(none, out, dir.path().string());
  resumed.resume(state);
  EXPECT_TRUE(resumed.started());
  resumed.run();
  EXPECT_EQ(console_before + out.str(), whole.out.str());
  EXPECT_EQ(files_of(dir), files_of(whole_dir));
  EXPECT_EQ(resumed.end().step, whole.sim.end().step);
  EXPECT_EQ(resumed.end().outcome, whole.sim.end().outcome);
}

// Each way a state can be unsound: refused with StateError, and no file of the run changed.
TEST(SavedState, AnUnsoundStateIsRefusedAndTheFilesAreLeftAlone) {
  TempDir dir;
  std::string state;
  {
    CrosserRun run(dir);
    run.sim.start();
    run.sim.advance(30000);
    state = run.sim.saved_state();
  }
  const auto replaced = [&state](const std::string& from, const std::string& to) {
    std::string s = state;
    const std::size_t at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return s.replace(at, from.size(), to);
  };
  const std::size_t clock_at = state.find("\nclock ") + 7;
  struct Case {
    const char* what;
    std::string text;
  };
  const Case cases[] = {
      {"empty", ""},
      {"cut short", state.substr(0, state.size() / 2)},
      {"without its last line", state.substr(0, state.size() - 4)},
      {"another version", replaced("kalventro-state 1", "kalventro-state 2")},
      {"a real garbled", state.substr(0, clock_at) + "zz" + state.substr(clock_at + 2)},
      {"a value too many", replaced("\nbodies 1 2", "\nbodies 1 2 7")},
      {"a count out of range", replaced("\nbodies 1 2", "\nbodies 1 9")},
      {"a planet out of range", replaced("planet 3 ", "planet 0 ")},
      {"text after the end", state + "end\n"},
      {"an ended run", replaced("\noutcome 0 ", "\noutcome 1 ")},
  };
  const std::string files_before = files_of(dir);
  for (const Case& c : cases) {
    std::istringstream none;
    std::ostringstream out;
    Simulation sim(none, out, dir.path().string());
    EXPECT_THROW(sim.resume(c.text), StateError) << c.what;
    EXPECT_FALSE(sim.started()) << c.what;
    EXPECT_EQ(files_of(dir), files_before) << c.what;
  }
  // A file shorter than the state recorded lost lines the run would not write again.
  const auto evolorb = dir.path() / "evolorb.txt";
  std::filesystem::resize_file(evolorb, std::filesystem::file_size(evolorb) - 10);
  const std::string files_cut = files_of(dir);
  std::istringstream none;
  std::ostringstream out;
  Simulation sim(none, out, dir.path().string());
  EXPECT_THROW(sim.resume(state), StateError);
  EXPECT_EQ(files_of(dir), files_cut);
}

}  // namespace
}  // namespace kalventro
