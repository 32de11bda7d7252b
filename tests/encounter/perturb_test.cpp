// The ordinary kick: direct pull and indirect term over the whole step.
#include "encounter/perturb.hpp"

#include <gtest/gtest.h>

#include "e2e/harness.hpp"

namespace kalventro {
namespace {

using testing::TempDir;

class PerturbTest : public ::testing::Test {
 protected:
  PerturbTest() : reg((dir.path() / "encuentros.txt").string(), console, ovalis) {
    rec.unir = {0, 1, 2};
    rec.primor = {0, 1, 2};
    rec.nplaini = {0, 3, 10};
    rec.pmass[1] = 39.476926421373015 * 3.04043264e-06;
    bodies.radio[1] = 6371.0 * 6.6845871222684464e-09;
    bodies.pos[1] = {1.0, 0.1, 0.001};
    bodies.vel[1] = {-0.6, 6.2, 0.0};
    bodies.pos[2] = {-1.5, 0.7, 0.2};
    bodies.vel[2] = {-1.0, -4.0, 0.3};
    for (int k = 1; k <= 2; ++k) {
      const Vec3& x = bodies.pos[k];
      bodies.dist[k] = std::sqrt((x[0] * x[0] + x[1] * x[1]) + x[2] * x[2]);
    }
    bodies.pos0 = bodies.pos;
    bodies.vel0 = bodies.vel;
  }

  TempDir dir;
  CaptureSink console, ovalis;
  EncounterRegister reg;
  Records rec;
  Bodies bodies;
  StepLists lists;
};

TEST_F(PerturbTest, FarPairGetsExactlyTheDirectPullAndTheIndirectTerm) {
  for (double dt : {0.02, -0.02}) {
    const Bodies before = bodies;
    perturb(rec, bodies, lists, dt, 1.0, reg);
    const Vec3& xp = before.pos[1];
    const Vec3& xa = before.pos[2];
    const double gm = rec.pmass[1];
    const Vec3 d = {xp[0] - xa[0], xp[1] - xa[1], xp[2] - xa[2]};
    const double dn = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    const double rp = before.dist[1];
    for (int c = 0; c < 3; ++c) {
      const double dv = dt * (gm * d[c] / (dn * dn * dn) - gm * xp[c] / (rp * rp * rp));
      // The kick is added to a velocity of a few AU/yr: compare to its rounding.
      EXPECT_NEAR(bodies.vel[2][c], before.vel[2][c] + dv, 4e-15) << "dt " << dt;
      EXPECT_EQ(bodies.vel[1][c], before.vel[1][c]);  // the asteroid pulls on nothing
    }
    EXPECT_EQ(bodies.pos, before.pos);
    EXPECT_EQ(lists.nexc1, 0);
    EXPECT_EQ(lists.nexc2, 0);
    EXPECT_EQ(lists.npar, 0);
    bodies = before;
  }
}

TEST_F(PerturbTest, RemovedBodyIsNeitherKickedNorCarried) {
  // Put the asteroid right next to the planet: it would be an encounter if it were not removed.
  bodies.pos[2] = {1.001, 0.1, 0.001};
  bodies.pos0 = bodies.pos;
  lists.nbaja = 1;
  lists.lbaja[1] = 2;
  const Bodies before = bodies;
  perturb(rec, bodies, lists, 0.02, 1.0, reg);
  EXPECT_EQ(bodies.vel, before.vel);
  EXPECT_EQ(bodies.pos, before.pos);
  EXPECT_EQ(lists.nexc2, 0);
  EXPECT_TRUE(console.lines.empty());
}

TEST_F(PerturbTest, PairWithinThreeHillRadiiAtTheStartIsCarriedByTheEncounterIntegration) {
  bodies.pos0[2] = {1.02, 0.1, 0.001};  // 0.02 AU: two Earth Hill radii at the start of the step
  bodies.vel0[2] = bodies.vel[1];
  perturb(rec, bodies, lists, 0.02, 1.0, reg);
  EXPECT_EQ(lists.nexc2, 1);
  EXPECT_EQ(lists.lexc2[1], 2);
  EXPECT_EQ(lists.npar % 2, 0);
}

}  // namespace
}  // namespace kalventro
