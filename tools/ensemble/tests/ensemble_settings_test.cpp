// Settings of a study: read and checked, refused saying why, and the record they make.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "clones.hpp"
#include "run/simulation.hpp"
#include "settings_fixture.hpp"
#include "study.hpp"

namespace kalventro::ensemble {
namespace {

using namespace testing;

TEST(Settings, ValidFileWithDefaults) {
  const Study st = parse(kValid);
  EXPECT_EQ(st.planet, 3);
  EXPECT_EQ(st.asteroid.orbit.a, 1.3);
  EXPECT_EQ(st.asteroid.orbit.i, 5.0);  // an integer is taken as a real
  EXPECT_EQ(st.clones, 8);
  EXPECT_EQ(st.seed, 7u);
  EXPECT_EQ(st.output, std::filesystem::path("/base/out"));
  EXPECT_EQ(st.total_years(), 1000000.0);  // the Earth's own total time
  EXPECT_FALSE(st.spread.posini);
  EXPECT_EQ(st.spread.e, 0.0);
}

TEST(Settings, AbsoluteOutputShortTimeAndSpreads) {
  const Study st = parse(kValid + "total_time = 2000.0\n[spread]\nposini = true\ne = 0.01\n");
  EXPECT_EQ(st.total_years(), 2000.0);
  EXPECT_TRUE(st.spread.posini);
  EXPECT_EQ(st.spread.e, 0.01);
  const Study abs = parse_study("planet = 5\na = 4\ne = 0.5\ni = 5\nnode = 0\nargper = 0\nposini = 0\n"
                                "clones = 1\noutput = \"/tmp/x\"\n", "s", "/base");
  EXPECT_EQ(abs.output, std::filesystem::path("/tmp/x"));
}

// Every bad value names its key, and the message says what was wrong.
struct BadCase {
  std::string edit;  // replaces the line of the key, or is appended when the key is new
  std::string key;
  std::string says;
};

// The settings with c.edit are refused on c.key, with a message that names it and says c.says.
void expect_refused(const BadCase& c) {
  SCOPED_TRACE(c.edit);
  try {
    parse(with(c.edit));
    ADD_FAILURE() << "accepted";
  } catch (const SettingsError& err) {
    EXPECT_EQ(err.key, c.key);
    EXPECT_NE(std::string(err.what()).find("key '" + c.key + "'"), std::string::npos) << err.what();
    EXPECT_NE(std::string(err.what()).find(c.says), std::string::npos) << err.what();
  }
}

std::string without(const std::string& key) {
  std::string text = kValid;
  const auto at = text.find("\n" + key + " =");
  text.erase(at + 1, text.find('\n', at + 1) - at);
  return text;
}

TEST(Settings, BadValuesNameTheirKey) {
  const BadCase cases[] = {
      {"planet = 0", "planet", "1 to 8"},
      {"planet = 9", "planet", "1 to 8"},
      {"planet = 3.0", "planet", "whole number"},
      {"planet = \"Tierra\"", "planet", "whole number"},
      {"a = 0", "a", "above 0"},
      {"a = -1.3", "a", "above 0"},
      {"a = nan", "a", "above 0"},
      {"e = 1.0", "e", "below 1"},
      {"e = -0.1", "e", "at least 0"},
      {"e = \"0.3\"", "e", "must be a number"},
      {"i = 180.5", "i", "0 to 180"},
      {"node = 360.1", "node", "0 to 360"},
      {"argper = -1", "argper", "0 to 360"},
      {"posini = inf", "posini", "0 to 360"},
      {"clones = 0", "clones", "1 to 99999"},
      {"clones = 100000", "clones", "1 to 99999"},
      {"seed = -1", "seed", "0 or more"},
      {"output = \"\"", "output", "empty"},
      {"output = 3", "output", "quoted text"},
      {"total_time = 0", "total_time", "whole multiple"},
      {"total_time = 750", "total_time", "whole multiple of the planet's output interval 500"},
      {"total_time = 1000500", "total_time", "up to its total time 1000000"},
      {"spread = 0.1", "spread", "table"},
      {"[spread]\ne = -0.01", "spread.e", "0 or more"},
      {"[spread]\nposini = 1", "spread.posini", "true or false"},
      {"[spread]\nmean_anomaly = 1", "spread.mean_anomaly", "not a setting"},
      {"clone = 8", "clone", "not a setting of a study: did you mean clones?"},
      {"total_tme = 2000", "total_tme", "not a setting of a study: did you mean total_time?"},
      {"Seed = 3", "Seed", "did you mean seed?"},
      {"[spread]\npsini = true", "spread.psini", "did you mean spread.posini?"},
      {"step_divisor = 0", "step_divisor", "1 to 64"},
      {"step_divisor = 65", "step_divisor", "1 to 64"},
      {"step_divisor = 2.0", "step_divisor", "whole number"},
      {"step_divisor = \"2\"", "step_divisor", "whole number"},
      {"checkpoint_minutes = -1", "checkpoint_minutes", "0 (checkpoints only when the command is told to stop)"},
      {"checkpoint_minutes = 20000", "checkpoint_minutes", "to 10080 minutes"},
      {"checkpoint_minutes = 1e-300", "checkpoint_minutes", "or 0.1 to 10080 minutes"},
      {"checkpoint_minutes = 0.099", "checkpoint_minutes", "or 0.1 to 10080 minutes"},
      {"checkpoint_minutes = \"5\"", "checkpoint_minutes", "must be a number"},
      {"planets = [2, 4]", "planets", "planet 3 is not named"},
      {"planets = [3, 9]", "planets", "(got 9)"},
      {"planets = [0, 3]", "planets", "(got 0)"},
      {"planets = [3, 5, 3]", "planets", "(got 3 twice)"},
      {"planets = []", "planets", "(got none)"},
      {"planets = [3, 5.0]", "planets", "not a whole number"},
      {"planets = \"All\"", "planets", "must be \"all\" or a list of planets 1 to 8"},
      {"planets = 3", "planets", "must be \"all\" or a list"},
      {"planet_s = [3]", "planet_s", "did you mean planets?"},
  };
  for (const auto& c : cases) expect_refused(c);
}

// A key far from every setting is named without a guess; a settings file that cannot be opened
// is named as given, with the system's reason and the path it was looked for at.
TEST(Settings, NoGuessForAFarKeyAndMissingFilesSayWhereAndWhy) {
  for (const char* edit : {"ab = 1", "colour = 3", "[spread]\nsigma = 1"}) {
    try {
      parse(with(edit));
      ADD_FAILURE() << edit << " was accepted";
    } catch (const SettingsError& err) {
      const std::string what = err.what();
      EXPECT_NE(what.find("is not a setting of a study"), std::string::npos) << what;
      EXPECT_EQ(what.find("did you mean"), std::string::npos) << what;
    }
  }
  const std::string name = "no-such-study-" + std::to_string(getpid()) + ".toml";
  try {
    read_study(name);
    ADD_FAILURE() << name << " was read";
  } catch (const SettingsError& err) {
    const std::string what = err.what();
    const std::string looked = (std::filesystem::current_path() / name).string();
    EXPECT_EQ(what, name + ": cannot be read: No such file or directory (looked for " + looked + ")");
  }
}

// How often the running clones save their state changes no file they write: it is not in the
// record, so a study resumed with another interval takes up its own clones.
TEST(Settings, CheckpointIntervalIsNoSettingOfTheClones) {
  const Study plain = parse(kValid);
  const Study often = parse(kValid + "checkpoint_minutes = 0.5\n");
  const Study never = parse(kValid + "checkpoint_minutes = 0\n");
  const Study least = parse(kValid + "checkpoint_minutes = 0.1\n");
  EXPECT_EQ(least.checkpoint_minutes, 0.1);
  EXPECT_EQ(plain.checkpoint_minutes, 5.0);
  EXPECT_EQ(often.checkpoint_minutes, 0.5);
  EXPECT_EQ(never.checkpoint_minutes, 0.0);
  EXPECT_EQ(often.canonical(), plain.canonical());
  EXPECT_EQ(never.canonical(), plain.canonical());
}

// The step divisor is one of the settings that decide the clones: its record names it and the
// step it makes, a study at the planet's step keeps the record it had before the divisor
// existed, and a record of another divisor differs on that key, whichever side lacks the line.
TEST(Settings, StepDivisorIsInTheRecordOnlyWhenItDividesTheStep) {
  const Study plain = parse(kValid);
  const Study one = parse(kValid + "step_divisor = 1\n");
  const Study two = parse(kValid + "step_divisor = 2\n");
  const Study most = parse(kValid + "step_divisor = 64\n");
  EXPECT_EQ(plain.step_divisor, 1);
  EXPECT_EQ(plain.step(), 0.02);
  EXPECT_EQ(most.step(), 0.02 / 64);
  // The record as it was before the key existed: spread.argper's line, then the engine's.
  const std::string engine = "engine = " + std::string(drift_routines()) + "\n";
  EXPECT_EQ(one.canonical(), plain.canonical());
  EXPECT_TRUE(plain.canonical().ends_with("\nspread.argper = 0\n" + engine)) << plain.canonical();
  EXPECT_EQ(two.canonical(), plain.typed_canonical() + "step_divisor = 2\nstep = 0.01\n" + engine);

  const SettingsDifference from_plain = compare_settings(plain.canonical(), two.canonical());
  EXPECT_TRUE(from_plain.settings);
  EXPECT_EQ(from_plain.key, "step_divisor");
  EXPECT_EQ(from_plain.theirs, "step_divisor = 1");
  EXPECT_EQ(from_plain.line, "step_divisor = 2");
  const SettingsDifference from_two = compare_settings(two.canonical(), plain.canonical());
  EXPECT_EQ(from_two.key, "step_divisor");
  EXPECT_EQ(from_two.theirs, "step_divisor = 2");
  EXPECT_EQ(compare_settings(most.canonical(), two.canonical()).key, "step_divisor");
  EXPECT_TRUE(compare_settings(two.canonical(), two.canonical()).same);
  // Another key still comes first when it differs.
  EXPECT_EQ(compare_settings(parse(with("seed = 8")).canonical(), two.canonical()).key, "seed");
}

// The planets present: the record gains one closing line only with several of them, the planet
// alone is the study without the key, and the step is the smallest among them (Venus's 0.01 yr
// for planets around the Earth's 0.02 yr, Mercury's 0.004 yr for all eight).
TEST(Settings, PlanetsPresentCloseTheRecordAndSetTheStep) {
  const Study plain = parse(kValid);
  EXPECT_TRUE(plain.planets.empty());
  struct Case {
    const char* line;
    std::vector<int> planets;  // as kept: empty for the planet alone
    double step;
    const char* record_line;   // what the record gains
  };
  const Case cases[] = {
      {"planets = [3]", {}, 0.02, ""},
      {"planets = [8, 3, 5]", {3, 5, 8}, 0.02, "planets = 3,5,8\n"},
      {"planets = [2, 3, 4, 5, 6, 7, 8]", {2, 3, 4, 5, 6, 7, 8}, 0.01, "planets = 2,3,4,5,6,7,8\n"},
      {"planets = \"all\"", {1, 2, 3, 4, 5, 6, 7, 8}, 0.004, "planets = 1,2,3,4,5,6,7,8\n"},
      {"planets = [2, 3]\nstep_divisor = 4", {2, 3}, 0.0025, "step_divisor = 4\nstep = 0.0025\nplanets = 2,3\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const Study st = parse(kValid + c.line + "\n");
    EXPECT_EQ(st.planets, c.planets);
    EXPECT_EQ(st.planet, 3);
    EXPECT_EQ(st.step(), c.step);
    EXPECT_EQ(st.total_years(), plain.total_years());  // still the study's planet's total time
    // The planets' line comes after the step's, and the engine's closes the record.
    EXPECT_EQ(st.typed_canonical(), plain.typed_canonical() + c.record_line);
    EXPECT_EQ(st.canonical(), st.typed_canonical() + "engine = " + std::string(drift_routines()) + "\n");
  }
  // A record without the line holds the planet alone: a study among planets is refused on it,
  // and the other way round, by the planets' key.
  const Study several = parse(kValid + "planets = [2, 3, 4, 5, 6, 7, 8]\n");
  const SettingsDifference from_plain = compare_settings(plain.canonical(), several.canonical());
  EXPECT_TRUE(from_plain.settings);
  EXPECT_EQ(from_plain.key, "planets");
  EXPECT_EQ(from_plain.theirs, "planets = 3");
  EXPECT_EQ(from_plain.line, "planets = 2,3,4,5,6,7,8");
  const SettingsDifference from_several = compare_settings(several.canonical(), plain.canonical());
  EXPECT_TRUE(from_several.settings);
  EXPECT_EQ(from_several.key, "planets");
  EXPECT_EQ(compare_settings(parse(kValid + "planets = [3, 5]\n").canonical(), several.canonical()).key, "planets");
  EXPECT_TRUE(compare_settings(several.canonical(), several.canonical()).same);
  EXPECT_TRUE(compare_settings(plain.canonical(), parse(kValid + "planets = [3]\n").canonical()).same);
  // Another key still comes first when it differs.
  EXPECT_EQ(compare_settings(parse(with("seed = 8")).canonical(), several.canonical()).key, "seed");
}

// Spreads that can give no valid draw, or no finite one, are refused on reading: before, a
// spread.e of 1e6 made every draw fail (an uncaught exception in --list) and a spread.a or
// spread.node of 1e308 drew inf and nan answers that stopped the study.
TEST(Settings, SpreadsThatMakeNoOrbit) {
  const BadCase cases[] = {
      {"[spread]\ne = 1e6", "spread.e", "must be 0 or more, at most 1 (got 1000000)"},
      {"[spread]\ni = 1e308", "spread.i", "at most 180 degrees"},
      {"[spread]\na = 1e308", "spread.a", "at most 10000 AU"},
      {"[spread]\nnode = 1e308", "spread.node", "at most 3600 degrees"},
      {"[spread]\nargper = inf", "spread.argper", "at most 3600 degrees"},
      {"[spread]\ne = nan", "spread.e", "at most 1"},
      {"spread.a = -inf", "spread.a", "at most 10000 AU"},
  };
  for (const auto& c : cases) expect_refused(c);
  // The widest spreads allowed give a valid, finite draw for every clone.
  const Study widest = parse(with("e = 0.999") + "[spread]\na = 10000\ne = 1\ni = 180\nnode = 3600\nargper = 3600\n");
  for (int k = 1; k <= 500; ++k) {
    const CloneSpec c = draw_clone(widest, k);
    ASSERT_TRUE(c.asteroid.orbit.a > 0.0 && c.asteroid.orbit.a < 1e5 && c.asteroid.orbit.e >= 0.0 && c.asteroid.orbit.e < 1.0 && c.asteroid.orbit.i >= 0.0 && c.asteroid.orbit.i <= 180.0) << k;
    ASSERT_TRUE(c.asteroid.orbit.node >= 0.0 && c.asteroid.orbit.node < 360.0 && c.asteroid.orbit.argper >= 0.0 && c.asteroid.orbit.argper < 360.0) << k;
  }
}

// Files larger than any settings file, or nested deeper than a study's keys go, are refused
// before the TOML parser sees them: it parses dotted keys by recursion, and a key of 60000
// parts crashed it; one of 30000 (61 KB) did with a 4 MiB stack.
TEST(Settings, OversizedOrDeeplyNestedFilesAreRefusedBeforeParsing) {
  const auto refusal = [](const std::string& text) -> std::string {
    try {
      parse(text);
    } catch (const SettingsError& err) {
      return err.what();
    }
    return "";
  };
  std::string key = "x";
  for (int k = 1; k < 30000; ++k) key += ".x";
  const struct {
    std::string text;
    std::string says;
  } refused[] = {
      {kValid + key + " = 1\n", "study.toml:12: keys or values nested 30000 levels deep"},
      {kValid + "x = " + std::string(30000, '[') + std::string(30000, ']') + "\n", "30001 levels"},
      {kValid + "x = {a = {b = {c = {d = 1}}}}\n", "5 levels"},
      {kValid + "x = [{a.b.c = 1}]\n", "5 levels"},
      {kValid + "[a.b.c.d.e]\n", "study.toml:12: keys or values nested 5 levels"},
      {kValid + "[[a.b.c.d]]\nx = 1\n", "5 levels"},
      {kValid + "x = [\n  [\n    [\n      [1]\n    ]\n  ]\n]\n", "study.toml:15: keys or values nested 5"},
      {kValid + "#" + std::string(64 * 1024, '-') + "\n", "larger than 64 KiB"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.says);
    const std::string what = refusal(c.text);
    EXPECT_NE(what.find(c.says), std::string::npos) << what.substr(0, 200);
    EXPECT_NE(what.find("not the settings file of a study"), std::string::npos) << what.substr(0, 200);
  }
  // A study's own forms are two levels deep; dots and brackets in strings and comments, and
  // the dots of numbers, are no nesting; 64 KiB exactly is still a settings file.
  std::string padded = kValid + "# " + std::string(64 * 1024, '-');
  padded.resize(64 * 1024 - 1);
  padded += "\n";
  for (const std::string& text :
       {kValid + "[spread]\ne = 0.01\n", kValid + "spread.e = 0.01\n", kValid + "spread = { e = 0.01, a = 0.1 }\n",
        with("output = \"a.b.c.d.e[[[[{{{{\"") + "# [[[[ {{{{ a.b.c.d.e\n",
        with("output = '''\n[a.b.c.d.e]\n'''"), kValid + "\"x.y.z.w.v\" = 1\n", padded}) {
    SCOPED_TRACE(text.substr(0, 300));
    EXPECT_EQ(refusal(text).find("not the settings file"), std::string::npos) << refusal(text);
  }
}

TEST(Settings, MissingKeysAndBrokenSyntax) {
  for (const char* key : {"planet", "a", "e", "i", "node", "argper", "posini", "clones", "output"}) {
    SCOPED_TRACE(key);
    try {
      parse(without(key));
      ADD_FAILURE() << "accepted";
    } catch (const SettingsError& err) {
      EXPECT_EQ(err.key, key);
      EXPECT_NE(std::string(err.what()).find("is missing"), std::string::npos);
    }
  }
  EXPECT_THROW(parse(kValid + "a = 2\n"), SettingsError);  // a key given twice
  try {
    parse("planet = \n");
    ADD_FAILURE() << "accepted";
  } catch (const SettingsError& err) {
    EXPECT_NE(std::string(err.what()).find("study.toml:1"), std::string::npos) << err.what();
  }
}

// The record names the sine and cosine routines that made the clones; a record of other
// routines, or one from before the record named them, differs on that key, and the refusal
// says which made what and why they are not mixed.
TEST(Settings, TheRecordNamesTheEngineAndAnotherEngineIsRefused) {
  const Study st = parse(kValid);
  const std::string mine = st.canonical();
  const std::string engine = "engine = " + std::string(drift_routines());
  EXPECT_TRUE(mine.ends_with("\n" + engine + "\n")) << mine;
  EXPECT_TRUE(compare_settings(mine, mine).same);
  struct Case {
    std::string theirs;      // the record found in the folder
    std::string theirs_line;  // its engine line as compared
    std::string says;         // what the refusal says it was made by
  };
  const std::string other = drift_routines() == "sleef-fma" ? "sleef-nofma" : "sleef-fma";
  const Case cases[] = {
      {st.typed_canonical(), "engine = libm", "an earlier version of the program"},
      {st.typed_canonical() + "engine = " + other + "\n", "engine = " + other,
       "the " + other + " sine and cosine routines"},
  };
  for (const Case& c : cases) {
    const SettingsDifference d = compare_settings(c.theirs, mine);
    EXPECT_TRUE(d.settings);
    EXPECT_EQ(d.key, "engine");
    EXPECT_EQ(d.theirs, c.theirs_line);
    EXPECT_EQ(d.line, engine);
    const std::string message = engine_refusal("out", d);
    EXPECT_NE(message.find("out was made by " + c.says), std::string::npos) << message;
    EXPECT_NE(message.find("runs " + std::string(drift_routines()) + " here"), std::string::npos)
        << message;
    EXPECT_NE(message.find("round some angles differently"), std::string::npos) << message;
  }
  // Another setting that differs as well is named first, as it comes first in the record.
  std::string seed = st.typed_canonical();
  seed.replace(seed.find("seed = 7"), 8, "seed = 8");
  EXPECT_EQ(compare_settings(seed, mine).key, "seed");
}


}  // namespace
}  // namespace kalventro::ensemble
