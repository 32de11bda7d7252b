// kalventro --planets LIST: the planets present named on the command line. The planet alone
// named changes nothing; several are integrated together, each passage named by its planet;
// a planet asked for that is not among them is asked again; a list that names no set of
// planets is refused before anything is touched.
#include <gtest/gtest.h>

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

// An asteroid aimed at the Earth's centre at 12 km/s: it collides 0.3 yr after the start.
constexpr const char* kColliderOrbit =
    "0.9181785356470258\n0.2106285767590699\n20.135082631116852\n64.87027767165543\n"
    "238.27732370209986\n336.7233441185176\n";
const std::string kCollider = std::string("3\n") + kColliderOrbit;

constexpr int kLimit = 60;
const std::vector<std::string> kRunFiles = {"evolorb.txt", "encuentros.txt", "ovalis.in"};

TEST(PlanetsOption, ThePlanetAloneChangesNoByte) {
  TempDir plain;
  const auto a = run_kalventro_with(plain.path(), kCollider, {}, kLimit);
  ASSERT_EQ(a.status, 0) << a.err;
  ASSERT_NE(a.out.find("COLISION CON EL PLANETA!"), std::string::npos);
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--planets", "3"}, {"--planets=3"}, {"--passages", "--planets", "3"}}) {
    TempDir with;
    const auto b = run_kalventro_with(with.path(), kCollider, args, kLimit);
    ASSERT_EQ(b.status, 0) << b.err;
    EXPECT_EQ(a.out, b.out) << args.back();
    EXPECT_EQ(b.err, "kalventro: planetas presentes 3; paso de integracion 0.02 a#os\n");
    for (const std::string& name : kRunFiles) EXPECT_EQ(plain.read(name), with.read(name)) << name;
  }
}

TEST(PlanetsOption, VenusToNeptuneTogether) {
  // The collider still meets the Earth with every other planet but Mercury pulling it, at
  // Venus's step; the register names the Earth.
  TempDir dir;
  const auto r = run_kalventro_with(dir.path(), kCollider, {"--planets", "2,3,4,5,6,7,8"}, kLimit);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "kalventro: planetas presentes 2,3,4,5,6,7,8; paso de integracion 0.01 a#os\n");
  EXPECT_NE(r.out.find("COLISION CON EL PLANETA!"), std::string::npos);
  const auto reg = split_lines(dir.read("encuentros.txt"));
  ASSERT_FALSE(reg.empty());
  EXPECT_NE(reg.back().find("    3 "), std::string::npos) << reg.back();
  // The evolution lines name the chosen planet, whose MOID they give.
  const auto evolution = split_lines(dir.read("evolorb.txt"));
  ASSERT_GE(evolution.size(), 2u);
  EXPECT_EQ(evolution[1].back(), '3');
}

TEST(PlanetsOption, WithTheStepDivisorTheSmallestStepIsDivided) {
  // A clone of a study among several planets with a smaller step: Venus's 0.01 yr over 2, in
  // either order of the options, with the same files.
  TempDir first, second;
  const auto a = run_kalventro_with(first.path(), kCollider, {"--planets", "2,3,5", "--step-divisor", "2"}, kLimit);
  const auto b = run_kalventro_with(second.path(), kCollider, {"--step-divisor=2", "--planets=5,3,2"}, kLimit);
  ASSERT_EQ(a.status, 0) << a.err;
  ASSERT_EQ(b.status, 0) << b.err;
  EXPECT_EQ(a.err,
            "kalventro: paso de integracion dividido por 2: 0.005 a#os\n"
            "kalventro: planetas presentes 2,3,5; paso de integracion 0.005 a#os\n");
  EXPECT_EQ(a.err, b.err);
  for (const std::string& name : kRunFiles) EXPECT_EQ(first.read(name), second.read(name)) << name;
}

TEST(PlanetsOption, APlanetNotAmongThemIsAskedAgain) {
  TempDir with;
  const auto b = run_kalventro_with(with.path(), std::string("5\n") + kCollider, {"--planets", "3,4"}, kLimit);
  ASSERT_EQ(b.status, 0) << b.err;
  const std::string prompt = "numero del planeta? (de 1 a 8, Tierra=3)";
  const auto first = b.out.find(prompt);
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(b.out.find(prompt, first + 1), std::string::npos) << "asked once only";
  EXPECT_NE(b.out.find("Planeta Tierra"), std::string::npos);
  EXPECT_EQ(b.out.find("Planeta Jupiter"), std::string::npos);
}

TEST(PlanetsOption, ListsThatNameNoSetOfPlanetsTouchNothing) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--planets", "0"}, {"--planets", "9"}, {"--planets", "3,3"}, {"--planets", ""}, {"--planets", "3,"},
           {"--planets", ",3"}, {"--planets", "tres"}, {"--planets", "3;4"}, {"--planets"}, {"--planets=3", "--planets=4"}}) {
    TempDir dir;
    const auto r = run_kalventro_with(dir.path(), kCollider, args, kLimit);
    const std::string shown = args.size() > 1 ? args[1] : args[0];
    EXPECT_EQ(r.status, 2) << shown;
    EXPECT_EQ(r.out, "") << shown;
    EXPECT_EQ(split_lines(r.err).size(), 1u) << r.err;
    EXPECT_NE(r.err.find("--planets LISTA"), std::string::npos) << r.err;
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << shown;
  }
}

}  // namespace
}  // namespace kalventro
