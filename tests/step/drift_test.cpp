// The half drift: removal tests in their order, the events they report, and the skip lists.
#include "step/drift.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "core/constants.hpp"
#include "support/recorded_events.hpp"

namespace kalventro {
namespace {

using testing::RecordedEvents;

constexpr double kGm = kSunGm;

class DriftHalfStepTest : public ::testing::Test {
 protected:
  DriftHalfStepTest() {
    bodies.planet_count = 0;
    bodies.count = 1;
    bodies.identity[1] = 1;
    bodies.identity[2] = 2;
  }

  // Slot k at distance r on the x axis with speed v along y (AU, AU/yr).
  void put(int k, double r, double v) {
    bodies.pos[k] = {r, 0.0, 0.0};
    bodies.vel[k] = {0.0, v, 0.0};
    bodies.dist[k] = r;
  }

  RecordedEvents events;
  RunSettings settings;
  Bodies bodies;
  StepLists lists;
};

TEST_F(DriftHalfStepTest, RemovalTestsInTheirOrder) {
  struct Case {
    const char* what;
    double r, v;  // AU, AU/yr
    Event event;
  };
  const double vc1 = std::sqrt(kGm);  // circular speed at 1 AU
  const Case cases[] = {
      {"hyperbolic", 1.0, 1.5 * vc1, Event::Ejection},
      // a = 4e-6 AU: bound but below the smallest semi-major axis.
      {"tiny orbit", 4e-6, std::sqrt(kGm * (2.0 / 4e-6 - 1.0 / 4e-6)), Event::Ejection},
      // Inside the Sun's radius and inside the ejection window's inner bound: the Sun decides.
      {"inside the Sun", 0.004, std::sqrt(kGm / 0.004), Event::SunCollision},
      {"beyond 10000 AU", 10000.001, std::sqrt(kGm / 10000.001), Event::Ejection},
  };
  for (const Case& c : cases) {
    lists = StepLists{};
    events = RecordedEvents{};
    put(1, c.r, c.v);
    const Bodies before = bodies;
    drift_half_step(settings, bodies, lists, 0.01, 1, events);
    ASSERT_EQ(lists.removals.size(), 1) << c.what;
    EXPECT_EQ(lists.removals[1], 1) << c.what;
    EXPECT_EQ(bodies.pos, before.pos) << c.what;
    EXPECT_EQ(bodies.vel, before.vel) << c.what;
    EXPECT_EQ(events.removals, std::vector<Event>{c.event}) << c.what;
  }
  EXPECT_TRUE(events.passages.empty());
}

TEST_F(DriftHalfStepTest, StateThatIsNotANumberIsEjectedNotCarriedOn) {
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
    lists = StepLists{};
    events = RecordedEvents{};
    put(1, 1.0, std::sqrt(kGm));
    bodies.pos[1][0] = bad;
    bodies.dist[1] = bad;
    drift_half_step(settings, bodies, lists, 0.01, 1, events);
    ASSERT_EQ(lists.removals.size(), 1);
    EXPECT_EQ(events.removals, std::vector<Event>{Event::Ejection});
  }
}

TEST_F(DriftHalfStepTest, BoundBodyExactlyAt10000AuIsDrifted) {
  put(1, 10000.0, std::sqrt(kGm / 10000.0));
  drift_half_step(settings, bodies, lists, 0.01, 1, events);
  EXPECT_EQ(lists.removals.size(), 0);
  EXPECT_NE(bodies.pos[1][1], 0.0);
  EXPECT_NEAR(bodies.dist[1], 10000.0, 1e-9);
  EXPECT_TRUE(events.removals.empty());
}

TEST_F(DriftHalfStepTest, SunGrazerFallsInOnlyOnceWithin01AuAndKeepsItsStateFromBefore) {
  // Aphelion 1 AU, perihelion 0.004 AU (inside the Sun): released at aphelion it is drifted
  // while farther than 0.1 AU, and removed by the first drift that ends inside 0.1 AU.
  const double a = (1.0 + 0.004) / 2.0;
  put(1, 1.0, std::sqrt(kGm * (2.0 / 1.0 - 1.0 / a)));
  const double half = 0.001;
  int drifts = 0;
  for (; drifts < 1000 && lists.removals.size() == 0; ++drifts) {
    const Bodies before = bodies;
    drift_half_step(settings, bodies, lists, half, 1, events);
    if (lists.removals.size() == 1) {
      EXPECT_EQ(bodies.pos, before.pos);
      EXPECT_EQ(bodies.vel, before.vel);
      EXPECT_GE(before.dist[1], 0.1);
      EXPECT_LT(bodies.dist[1], 0.1);  // the drifted distance is kept
    } else {
      EXPECT_GE(bodies.dist[1], 0.1);
    }
  }
  ASSERT_EQ(lists.removals.size(), 1);
  EXPECT_GT(drifts, 100);  // about half an orbit of 0.355 yr
  EXPECT_EQ(events.removals, std::vector<Event>{Event::SunCollision});
}

TEST_F(DriftHalfStepTest, SkipListsAndRemovedSlots) {
  bodies.count = 2;
  put(1, 1.0, std::sqrt(kGm));
  put(2, 2.0, std::sqrt(kGm / 2.0));
  // Half 1 leaves skip_first_half alone and drifts a body listed only in skip_second_half;
  // half 2 the other way.
  lists.skip_first_half.add(2);
  lists.skip_second_half.add(1);
  Bodies before = bodies;
  drift_half_step(settings, bodies, lists, 0.01, 1, events);
  EXPECT_NE(bodies.pos[1], before.pos[1]);
  EXPECT_EQ(bodies.pos[2], before.pos[2]);
  before = bodies;
  drift_half_step(settings, bodies, lists, 0.01, 2, events);
  EXPECT_EQ(bodies.pos[1], before.pos[1]);
  EXPECT_NE(bodies.pos[2], before.pos[2]);
  // A slot already listed for removal is neither drifted nor listed again.
  lists = StepLists{};
  lists.removals.add(2);
  before = bodies;
  drift_half_step(settings, bodies, lists, 0.01, 2, events);
  EXPECT_EQ(bodies.pos[2], before.pos[2]);
  EXPECT_EQ(lists.removals.size(), 1);
}

TEST_F(DriftHalfStepTest, NegativeHalfStepUndoesAPositiveOne) {
  put(1, 1.2, 0.9 * std::sqrt(kGm / 1.2));
  const Bodies start = bodies;
  drift_half_step(settings, bodies, lists, 0.05, 1, events);
  drift_half_step(settings, bodies, lists, -0.05, 1, events);
  for (int c = 0; c < 3; ++c) {
    EXPECT_NEAR(bodies.pos[1][c], start.pos[1][c], 1e-13);
    EXPECT_NEAR(bodies.vel[1][c], start.vel[1][c], 1e-12);
  }
}

}  // namespace
}  // namespace kalventro
