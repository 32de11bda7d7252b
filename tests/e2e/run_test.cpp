// A whole Earth run on the real program: 1000000 years of a surviving asteroid.
#include <gtest/gtest.h>

#include "e2e/harness.hpp"

namespace kalventro {
namespace {

using testing::run_kalventro;
using testing::split_lines;
using testing::TempDir;

TEST(Run, EarthRunWritesAnEvolutionLineEvery500YearsToTheEnd) {
  TempDir dir;
  // An asteroid that stays 0.2 AU from the Earth's orbit; it is kept when offered another.
  const auto result = run_kalventro(dir.path(), "3\n1.3\n0.05\n5\n80\n60\nn\n100\n");
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");

  const auto evolution = split_lines(dir.read("evolorb.txt"));
  ASSERT_EQ(evolution.size(), 2002u);  // the heading, t = 0, then every 500 yr to 1000000
  for (size_t n = 1; n < evolution.size(); ++n) {
    ASSERT_EQ(evolution[n].size(), 60u) << n;
    ASSERT_EQ(std::stod(evolution[n].substr(0, 12)), 500.0 * static_cast<double>(n - 1)) << n;
    ASSERT_EQ(evolution[n].substr(58), " 3") << n;
  }

  const auto console = split_lines(result.out);
  const auto heading = std::find(console.begin(), console.end(), " Tiempo (a#os),     MOID (ua)");
  ASSERT_NE(heading, console.end());
  ASSERT_EQ(console.end() - heading - 1, 2000);  // one time-and-MOID line per output
  EXPECT_EQ(console.back().substr(0, 14), "      1000000.");
  // The console's MOID is the one just written to the evolution file.
  EXPECT_EQ(console.back().substr(14), evolution.back().substr(47, 11));
  EXPECT_EQ(console.back().size(), 25u);

  // No encounter, no event: the register holds the header block alone.
  EXPECT_EQ(split_lines(dir.read("encuentros.txt")).size(), 12u);
  EXPECT_EQ(dir.read("ovalis.in"), "");
}

}  // namespace
}  // namespace kalventro
