// The half drift: removal tests in their order, their register lines, and the skip lists.
#include "kepler/movikep.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "e2e/harness.hpp"

namespace kalventro {
namespace {

using testing::split_lines;
using testing::TempDir;

constexpr double kGm = 39.476926421373015;

class MovikepTest : public ::testing::Test {
 protected:
  MovikepTest() : reg((dir.path() / "encuentros.txt").string(), console, ovalis) {
    rec.unir = {0, 0, 1};
    rec.primor[1] = 1;
    rec.primor[2] = 2;
  }

  // Slot k at distance r on the x axis with speed v along y (AU, AU/yr).
  void put(int k, double r, double v) {
    bodies.pos[k] = {r, 0.0, 0.0};
    bodies.vel[k] = {0.0, v, 0.0};
    bodies.dist[k] = r;
  }

  std::vector<std::string> register_lines() const {
    return dir.exists("encuentros.txt") ? split_lines(dir.read("encuentros.txt"))
                                        : std::vector<std::string>{};
  }

  TempDir dir;
  CaptureSink console, ovalis;
  EncounterRegister reg;
  Records rec;
  Bodies bodies;
  StepLists lists;
};

TEST_F(MovikepTest, RemovalTestsInTheirOrder) {
  struct Case {
    const char* what;
    double r, v;  // AU, AU/yr
    const char* line;
  };
  const double vc1 = std::sqrt(kGm);  // circular speed at 1 AU
  const Case cases[] = {
      {"hyperbolic", 1.0, 1.5 * vc1, " EYECTADO DEL SISTEMA SOLAR"},
      // a = 4e-6 AU: bound but below the smallest semi-major axis.
      {"tiny orbit", 4e-6, std::sqrt(kGm * (2.0 / 4e-6 - 1.0 / 4e-6)), " EYECTADO DEL SISTEMA SOLAR"},
      // Inside the Sun's radius and inside the ejection window's inner bound: the Sun decides.
      {"inside the Sun", 0.004, std::sqrt(kGm / 0.004), " COLISION CON EL SOL"},
      {"beyond 10000 AU", 10000.001, std::sqrt(kGm / 10000.001), " EYECTADO DEL SISTEMA SOLAR"},
  };
  for (const Case& c : cases) {
    lists = StepLists{};
    put(1, c.r, c.v);
    const Bodies before = bodies;
    const size_t lines = register_lines().size();
    movikep(rec, bodies, lists, 0.01, 1, reg);
    ASSERT_EQ(lists.nbaja, 1) << c.what;
    EXPECT_EQ(lists.lbaja[1], 1) << c.what;
    EXPECT_EQ(bodies.pos, before.pos) << c.what;
    EXPECT_EQ(bodies.vel, before.vel) << c.what;
    const auto after = register_lines();
    ASSERT_EQ(after.size(), lines + 1) << c.what;
    EXPECT_EQ(after.back(), c.line) << c.what;
  }
  EXPECT_TRUE(console.lines.empty());
}

TEST_F(MovikepTest, StateThatIsNotANumberIsEjectedNotCarriedOn) {
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
    lists = StepLists{};
    put(1, 1.0, std::sqrt(kGm));
    bodies.pos[1][0] = bad;
    bodies.dist[1] = bad;
    movikep(rec, bodies, lists, 0.01, 1, reg);
    ASSERT_EQ(lists.nbaja, 1);
    EXPECT_EQ(register_lines().back(), " EYECTADO DEL SISTEMA SOLAR");
  }
}

TEST_F(MovikepTest, BoundBodyExactlyAt10000AuIsDrifted) {
  put(1, 10000.0, std::sqrt(kGm / 10000.0));
  movikep(rec, bodies, lists, 0.01, 1, reg);
  EXPECT_EQ(lists.nbaja, 0);
  EXPECT_NE(bodies.pos[1][1], 0.0);
  EXPECT_NEAR(bodies.dist[1], 10000.0, 1e-9);
  EXPECT_FALSE(dir.exists("encuentros.txt"));
}

TEST_F(MovikepTest, SunGrazerFallsInOnlyOnceWithin01AuAndKeepsItsStateFromBefore) {
  // Aphelion 1 AU, perihelion 0.004 AU (inside the Sun): released at aphelion it is drifted
  // while farther than 0.1 AU, and removed by the first drift that ends inside 0.1 AU.
  const double a = (1.0 + 0.004) / 2.0;
  put(1, 1.0, std::sqrt(kGm * (2.0 / 1.0 - 1.0 / a)));
  const double half = 0.001;
  int drifts = 0;
  for (; drifts < 1000 && lists.nbaja == 0; ++drifts) {
    const Bodies before = bodies;
    movikep(rec, bodies, lists, half, 1, reg);
    if (lists.nbaja == 1) {
      EXPECT_EQ(bodies.pos, before.pos);
      EXPECT_EQ(bodies.vel, before.vel);
      EXPECT_GE(before.dist[1], 0.1);
      EXPECT_LT(bodies.dist[1], 0.1);  // the drifted distance is kept
    } else {
      EXPECT_GE(bodies.dist[1], 0.1);
    }
  }
  ASSERT_EQ(lists.nbaja, 1);
  EXPECT_GT(drifts, 100);  // about half an orbit of 0.355 yr
  EXPECT_EQ(register_lines(), std::vector<std::string>{" COLISION CON EL SOL"});
}

TEST_F(MovikepTest, SkipListsAndRemovedSlots) {
  rec.unir[2] = 2;
  put(1, 1.0, std::sqrt(kGm));
  put(2, 2.0, std::sqrt(kGm / 2.0));
  // Half 1 leaves lexc1 alone and drifts a body listed only in lexc2; half 2 the other way.
  lists.nexc1 = 1;
  lists.lexc1[1] = 2;
  lists.nexc2 = 1;
  lists.lexc2[1] = 1;
  Bodies before = bodies;
  movikep(rec, bodies, lists, 0.01, 1, reg);
  EXPECT_NE(bodies.pos[1], before.pos[1]);
  EXPECT_EQ(bodies.pos[2], before.pos[2]);
  before = bodies;
  movikep(rec, bodies, lists, 0.01, 2, reg);
  EXPECT_EQ(bodies.pos[1], before.pos[1]);
  EXPECT_NE(bodies.pos[2], before.pos[2]);
  // A slot already in lbaja is neither drifted nor listed again.
  lists = StepLists{};
  lists.nbaja = 1;
  lists.lbaja[1] = 2;
  before = bodies;
  movikep(rec, bodies, lists, 0.01, 2, reg);
  EXPECT_EQ(bodies.pos[2], before.pos[2]);
  EXPECT_EQ(lists.nbaja, 1);
}

TEST_F(MovikepTest, NegativeHalfStepUndoesAPositiveOne) {
  put(1, 1.2, 0.9 * std::sqrt(kGm / 1.2));
  const Bodies start = bodies;
  movikep(rec, bodies, lists, 0.05, 1, reg);
  movikep(rec, bodies, lists, -0.05, 1, reg);
  for (int c = 0; c < 3; ++c) {
    EXPECT_NEAR(bodies.pos[1][c], start.pos[1][c], 1e-13);
    EXPECT_NEAR(bodies.vel[1][c], start.vel[1][c], 1e-12);
  }
}

}  // namespace
}  // namespace kalventro
