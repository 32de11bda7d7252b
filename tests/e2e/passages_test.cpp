// kalventro --passages: passages.csv beside the three files, which stay byte for byte those of
// the run without it; the option with --step-divisor in either order; the option's refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/harness.hpp"
#include "support/temp_dir.hpp"

namespace kalventro {
namespace {

using testing::run_kalventro_with;
using testing::split_lines;
using testing::TempDir;

// An asteroid aimed at the Earth's centre at 12 km/s: it collides 0.3 yr after the start, so
// the whole run takes a moment.
constexpr const char* kCollider =
    "3\n0.9181785356470258\n0.2106285767590699\n20.135082631116852\n64.87027767165543\n"
    "238.27732370209986\n336.7233441185176\n";

// Seconds given to timeout(1) for each run. A run that hangs ends with status 124, so the status
// checks fail instead of the test blocking.
constexpr int kLimit = 60;
// Compared byte for byte between runs. passages.csv is left out because a run without the option
// must not have it.
const std::vector<std::string> kRunFiles = {"evolorb.txt", "encuentros.txt", "ovalis.in"};

// Sorted because directory_iterator gives entries in no specified order. Subdirectories are listed
// too, by name and without descending into them.
std::vector<std::string> listing(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(Passages, OptionAddsTheTableAndChangesNothingElse) {
  TempDir plain, with;
  const auto a = run_kalventro_with(plain.path(), kCollider, {}, kLimit);
  const auto b = run_kalventro_with(with.path(), kCollider, {"--passages"}, kLimit);
  ASSERT_EQ(a.status, 0) << a.err;
  ASSERT_EQ(b.status, 0) << b.err;
  // Makes sure the collision took place. Without a passage, the comparisons below would say little
  // about the option.
  EXPECT_NE(a.out.find("COLISION CON EL PLANETA!"), std::string::npos);
  EXPECT_EQ(a.out, b.out);
  EXPECT_EQ(a.err, b.err);
  for (const std::string& name : kRunFiles) EXPECT_EQ(plain.read(name), with.read(name)) << name;
  EXPECT_FALSE(plain.exists("passages.csv"));
  const auto rows = split_lines(with.read("passages.csv"));
  // Fatal on a mismatch, because rows[0] and rows[1] are indexed next.
  ASSERT_EQ(rows.size(), 2u);  // the heading and the collision's passage
  EXPECT_EQ(rows[0].substr(0, 15), "t (yr),planet,x");
  // Four characters accept any time from 0.29 up to just under 0.30 yr, so the later digits are
  // free to vary.
  EXPECT_EQ(rows[1].substr(0, 4), "0.29");
}

TEST(Passages, TakenWithTheStepDivisorInEitherOrder) {
  TempDir first, second;
  const auto a = run_kalventro_with(first.path(), kCollider, {"--passages", "--step-divisor", "2"}, kLimit);
  // The order is swapped and the divisor is joined with "=", so both spellings of the value are
  // covered too.
  const auto b = run_kalventro_with(second.path(), kCollider, {"--step-divisor=2", "--passages"}, kLimit);
  ASSERT_EQ(a.status, 0) << a.err;
  ASSERT_EQ(b.status, 0) << b.err;
  EXPECT_NE(a.err.find("dividido por 2"), std::string::npos);
  EXPECT_EQ(first.read("passages.csv"), second.read("passages.csv"));
  EXPECT_EQ(split_lines(first.read("passages.csv")).size(), 2u);
}

TEST(Passages, BadOptionsTouchNothing) {
  // In turn: the option repeated, a stray word after it, a divisor without its value, and an
  // unknown option.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--passages", "--passages"}, {"--passages", "2"}, {"--passages", "--step-divisor"}, {"--pasajes"}}) {
    TempDir dir;
    const auto r = run_kalventro_with(dir.path(), kCollider, args, kLimit);
    EXPECT_EQ(r.status, 2) << args[0];
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(split_lines(r.err).size(), 1u) << r.err;
    EXPECT_NE(r.err.find("uso: kalventro [--step-divisor N] [--passages]"), std::string::npos) << r.err;
    // The harness keeps its redirected streams in a sibling folder, so an entry here could come
    // only from the program.
    EXPECT_TRUE(listing(dir.path()).empty());
  }
}

TEST(Passages, TableThatCannotBeWrittenIsSaidBeforeTheDialogue) {
  TempDir dir;
  // A directory of that name cannot be opened for writing, whatever the user's permissions, root
  // included.
  std::filesystem::create_directory(dir.path() / "passages.csv");
  const auto r = run_kalventro_with(dir.path(), kCollider, {"--passages"}, kLimit);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("passages.csv"), std::string::npos) << r.err;
  // Only the directory made above remains, so none of the run's files was created before the
  // refusal.
  EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"passages.csv"});
}

}  // namespace
}  // namespace kalventro
