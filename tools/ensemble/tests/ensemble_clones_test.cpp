// The clones a study draws, and the answers they type: read by the real dialogue as their orbit.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>

#include "clones.hpp"
#include "run/simulation.hpp"
#include "settings_fixture.hpp"
#include "study.hpp"

namespace kalventro::ensemble {
namespace {

using namespace testing;

TEST(Clones, DrawsDependOnSeedAndNumberOnly) {
  const Study st = parse(kValid + "[spread]\na = 0.01\ne = 0.02\ni = 1\nnode = 3\nargper = 3\n");
  // Any order gives the same clone: draw 8 forwards and backwards.
  for (int k = 1; k <= 8; ++k) {
    const CloneSpec f = draw_clone(st, k), b = draw_clone(st, 9 - k), f2 = draw_clone(st, k);
    EXPECT_EQ(f.asteroid.orbit.a, f2.asteroid.orbit.a);
    EXPECT_EQ(f.asteroid.orbit.argper, f2.asteroid.orbit.argper);
    EXPECT_NE(f.asteroid.orbit.a, b.asteroid.orbit.a);
  }
  Study other = st;
  other.seed = 8;
  EXPECT_NE(draw_clone(st, 1).asteroid.orbit.e, draw_clone(other, 1).asteroid.orbit.e);
  other = st;
  other.clones = 64;  // the number of clones does not change the draws of clone 1
  EXPECT_EQ(draw_clone(st, 1).asteroid.orbit.e, draw_clone(other, 1).asteroid.orbit.e);
}

TEST(Clones, WideSpreadsAreRedrawnIntoRange) {
  // e = 0.3 with sigma 0.5: about a third of the draws fall outside [0, 1) and are drawn again.
  const Study st = parse(kValid + "[spread]\ne = 0.5\ni = 100\nnode = 400\n");
  double mean = 0.0;
  std::set<double> seen;
  for (int k = 1; k <= 2000; ++k) {
    const CloneSpec c = draw_clone(st, k);
    ASSERT_GE(c.asteroid.orbit.e, 0.0);
    ASSERT_LT(c.asteroid.orbit.e, 1.0);
    ASSERT_GE(c.asteroid.orbit.i, 0.0);
    ASSERT_LE(c.asteroid.orbit.i, 180.0);
    ASSERT_GE(c.asteroid.orbit.node, 0.0);
    ASSERT_LT(c.asteroid.orbit.node, 360.0);
    mean += c.asteroid.orbit.e / 2000.0;
    seen.insert(c.asteroid.orbit.e);
  }
  EXPECT_EQ(seen.size(), 2000u);
  // A normal law cut to [0, 1) around 0.3 with sigma 0.5 has its mean near 0.43 (truncated-normal
  // formula: 0.3 + 0.5 (phi(-0.6) - phi(1.4)) / (Phi(1.4) - Phi(-0.6)) = 0.432).
  EXPECT_NEAR(mean, 0.432, 0.015);
  // A spread the settings file would refuse (see SpreadsThatMakeNoOrbit), set directly: the
  // draw gives up with a message naming the clone and the element.
  Study impossible = parse(with("e = 0.999"));
  impossible.spread.e = 1000;
  try {
    draw_clone(impossible, 3);
    ADD_FAILURE() << "drawn";
  } catch (const DrawError& err) {
    EXPECT_STREQ(err.what(), "clone 3: no valid e in 1000 draws: its spread is too wide");
  }
}

TEST(Clones, StartsSpreadEvenly) {
  const Study st = parse(with("posini = 90") + "[spread]\nposini = true\n");
  EXPECT_EQ(draw_clone(st, 1).asteroid.posini, 90.0);
  EXPECT_EQ(draw_clone(st, 3).asteroid.posini, 180.0);   // 90 + 360 * 2 / 8
  EXPECT_EQ(draw_clone(st, 7).asteroid.posini, 0.0);     // 90 + 270, wrapped
  EXPECT_EQ(draw_clone(st, 8).asteroid.posini, 45.0);
  EXPECT_EQ(draw_clone(st, 8).asteroid.orbit.a, 1.3);          // no Gaussian spread: elements as given
}

TEST(Clones, AnswersKeepTheAsteroidWhenTheRetryQuestionComes) {
  // The Earth-crosser passes close to the Earth's orbit: no question. With a = 3 AU its perihelion
  // lies at 2.1 AU, about 1.1 AU beyond the Earth's orbit and far beyond five Hill radii
  // (0.05 AU): the question comes, and "n" keeps the asteroid.
  const Study near = parse(kValid);
  EXPECT_FALSE(offers_another_asteroid(3, draw_clone(near, 1).asteroid.orbit));
  EXPECT_EQ(answers_text(near, draw_clone(near, 1)), "3\n1.3\n0.3\n5\n0\n127.6\n0\n");
  const Study far = parse(with("a = 3.0"));
  EXPECT_TRUE(offers_another_asteroid(3, draw_clone(far, 1).asteroid.orbit));
  EXPECT_GT(dialogue_moid(3, draw_clone(far, 1).asteroid.orbit), 1.0);
  EXPECT_NEAR(dialogue_hill_radius(3), 0.01, 0.0005);
  EXPECT_EQ(answers_text(far, draw_clone(far, 1)), "3\n3\n0.3\n5\n0\n127.6\nn\n0\n");
  EXPECT_EQ(clone_folder(42), "clone-00042");
  EXPECT_EQ(exact(0.1 + 0.2), "0.30000000000000004");  // every digit the double needs
  EXPECT_EQ(exact(1e6), "1000000");
}

// The answers a clone's folder gets are the ones the program's dialogue reads: fed to the real
// dialogue, they set up the clone's planet, its orbit and start bit for bit, and are read to
// the last. Clones near the planet's orbit and far from it (where the dialogue offers another
// asteroid), on several planets, with every element drawn.
TEST(Clones, AnswersAreReadByTheDialogueAsTheClonesOrbit) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("answers-test-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string spreads = "[spread]\nposini = true\na = 0.05\ne = 0.2\ni = 2\nnode = 30\nargper = 30\n";
  const Study studies[] = {
      parse(kValid),
      parse(with("a = 3.0")),
      parse(kValid + spreads),
      parse(with("planet = 5") + spreads),
      parse(with("planet = 1") + spreads),
  };
  int offered = 0, not_offered = 0;
  for (const Study& st : studies) {
    for (int k = 1; k <= st.clones; ++k) {
      const CloneSpec clone = draw_clone(st, k);
      const std::string text = answers_text(st, clone);
      std::istringstream in(text);
      std::ostringstream console;
      Simulation sim(in, console, dir.string());
      sim.dialogue();
      const Elements want = clone.asteroid.orbit, got = sim.asteroid().orbit;
      EXPECT_EQ(sim.planet(), st.planet) << text;
      EXPECT_EQ(got.a, want.a) << text;
      EXPECT_EQ(got.e, want.e) << text;
      EXPECT_EQ(got.i, want.i) << text;
      EXPECT_EQ(got.node, want.node) << text;
      EXPECT_EQ(got.argper, want.argper) << text;
      EXPECT_EQ(sim.asteroid().posini, clone.asteroid.posini) << text;
      in >> std::ws;
      EXPECT_TRUE(in.eof()) << "answers left unread:\n" << text;
      const bool asked = console.str().find("No prefiere otro asteroide?") != std::string::npos;
      (asked ? offered : not_offered) += 1;
      sim.finish();
    }
  }
  // Both ways through the dialogue were taken.
  EXPECT_GT(offered, 0);
  EXPECT_GT(not_offered, 0);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kalventro::ensemble
