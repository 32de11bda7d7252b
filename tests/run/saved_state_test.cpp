// A run taken up from its saved state goes on as if it had never stopped, and a state that is
// not sound is refused with the run's files untouched.
#include <gtest/gtest.h>

#include <charconv>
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
  // Word `index` of the line named `name` (0 is the name) set to `value`.
  const auto with_word = [&state](const std::string& name, std::size_t index, const std::string& value) {
    std::string s = state;
    const std::size_t line = s.find("\n" + name + " ") + 1;
    EXPECT_NE(line, 0u) << name;
    std::size_t at = line;
    for (std::size_t k = 0; k < index; ++k) at = s.find(' ', at) + 1;
    const std::size_t end = s.find_first_of(" \n", at);
    return s.replace(at, end - at, value);
  };
  const std::string lengths = state.substr(state.find("\nfiles ") + 7);
  const long long evolorb_length = std::stoll(lengths);
  const std::string evolorb_text = dir.read("evolorb.txt");
  const std::size_t last_line = evolorb_text.rfind('\n', evolorb_text.size() - 2) + 1;
  // 55000 steps and their time, 1100 yr: the clock sound in itself (the last output at 1000 yr
  // is as far back as at 600 yr, the state's time), but evolorb.txt holds no output at 1000 yr.
  const auto hex = [](double v) {
    char buf[64];
    return std::string(buf, std::to_chars(buf, buf + sizeof buf, v, std::chars_format::hex).ptr);
  };
  std::string moved = state;
  {
    const std::size_t at = moved.find("\nclock ") + 7;
    const std::size_t end = moved.find(' ', moved.find(' ', at) + 1);
    moved.replace(at, end - at, hex(55000.0 * 0.02) + " " + hex(55000.0));
  }
  const std::size_t clock_at = state.find("\nclock ") + 7;
  struct Case {
    const char* what;
    std::string text;
    const char* says = "";  // in the message, when given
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
      // Sound text that no run can be in.
      {"a NaN position", with_word("slot 2", 2, "nan"), "saved state, line 9: not a finite real: nan"},
      {"an infinite planet position", with_word("slot 1", 2, "inf"), "saved state, line 8: not a finite real: inf"},
      {"a step count moved ahead", with_word("clock", 2, "1p+22"), "not the step count times the step"},
      {"a time moved ahead with its step count", moved, "holds 3 lines, where its heading and the outputs to its time are 4"},
      {"a half step that is not half the step", with_word("clock", 4, "1p-7"), "not half the step"},
      {"the step 0", with_word("settings", 1, "0p+0"), "saved state, line 6: a step that is not planet 3's"},
      {"the step not the planet's over a divisor", with_word("settings", 1, "1.5p-6"), "a step that is not planet 3's"},
      {"another output interval", with_word("settings", 2, "1p+8"), "an output interval"},
      {"other limits", with_word("settings", 8, "1p+10"), "limits or tuning"},
      {"another planet's number", with_word("planet", 1, "5"), "not the Hill radius of planet 5"},
      {"another Hill radius", with_word("planet", 2, "1p-7"), "not the Hill radius of planet 3"},
      {"an eccentricity of 1", with_word("asteroid", 2, "1p+0"), "an eccentricity outside [0, 1)"},
      {"three empty slots added", with_word("bodies", 2, "5"), "not one planet and one asteroid"},
      {"two planets", with_word("bodies", 1, "2"), "not 2 planets and one asteroid"},
      {"a planet number 1000", with_word("slot 1", 20, "1000"), "not an integer in 0..10: 1000"},
      {"the planet's number on the asteroid", with_word("slot 2", 20, "3"), "identity 2 has planet number 3, not 10"},
      {"identities swapped", with_word("slot 1", 19, "2"), "slot 1 holds another identity"},
      {"evolorb.txt's length 0", with_word("files", 1, "0"), "holds 0 lines"},
      {"evolorb.txt's length mid-line", with_word("files", 1, std::to_string(evolorb_length - 3)), "cuts a line in two"},
      {"evolorb.txt's length a line short", with_word("files", 1, std::to_string(last_line)), "holds 2 lines"},
  };
  const std::string files_before = files_of(dir);
  for (const Case& c : cases) {
    std::istringstream none;
    std::ostringstream out;
    Simulation sim(none, out, dir.path().string());
    try {
      sim.resume(c.text);
      ADD_FAILURE() << c.what << ": taken up";
    } catch (const StateError& err) {
      EXPECT_NE(std::string(err.what()).find(c.says), std::string::npos) << c.what << ": " << err.what();
    }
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
