// Two-body move of one body: quarter turn on a circle, conservation of energy and angular
// momentum (f and g route and element route), agreement with the analytic orbit, the
// hyperbolic flag, dt = 0, time reversal, and the kernel's fallback scan.
#include "kepler/kepler_drift.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "core/constants.hpp"
#include "core/vec3.hpp"
#include "kepler/sincos.hpp"
#include "kepler/state_from_conic.hpp"
#include "kepler/vis_viva.hpp"

namespace kalventro {
namespace {


// A circular orbit of radius 1 AU moved by a quarter of its period turns by 90 degrees.
TEST(KeplerDrift, QuarterPeriodOnACircle) {
  Vec3 X{1.0, 0.0, 0.0};
  Vec3 V{0.0, std::sqrt(kSunGm), 0.0};
  double r = 1.0;
  double e = -1.0;
  int flag = -1;
  const double period = kTwoPi / std::sqrt(kSunGm);
  kepler_drift(kSunGm, 0.25 * period, X, V, r, e, flag, 0.0);
  EXPECT_EQ(flag, 0);
  EXPECT_NEAR(e, 0.0, 1e-15);
  EXPECT_NEAR(X[0], 0.0, 1e-14);
  EXPECT_NEAR(X[1], 1.0, 1e-14);
  EXPECT_NEAR(V[0], -std::sqrt(kSunGm), 1e-13);
  EXPECT_NEAR(V[1], 0.0, 1e-13);
  EXPECT_EQ(X[2], 0.0);
  EXPECT_EQ(r, norm(X));
}

struct OrbitCase {
  double q;       // perihelion distance, AU
  double e;
  double
      vscale;  // factor on state_from_conic's velocity (below 1 turns a parabola into an ellipse)
  double m;    // the body's own GM, AU^3/yr^2
  double tol;     // relative tolerance on energy and angular momentum
};

// States on orbits of every eccentricity (placed by state_from_conic a little way from perihelion),
// moved by spans from a hundredth of a day to several revolutions, forwards and backwards:
// the energy and the angular momentum vector stay those of the start, r is the new |X|, and
// the new state is state_from_conic's state at the later time.
// The last case is a parabola slowed by 5e-8 in speed: bound, with 1 - e below 2e-7, so it
// goes through the element route, which carries the parabola of the same semi-latus rectum:
// the angular momentum is kept, the energy becomes 0 (it was about -1e-7 mu / r).
// The f and g route loses accuracy as the mean motion n shrinks (sx belongs to the iterate
// before the last correction of up to 1e-14, so g is off by up to 1e-14 / n), which is why
// the near-parabolic ellipses here have a of tens of AU, not thousands.
TEST(KeplerDrift, ConservesEnergyAndAngularMomentum) {
  const OrbitCase cases[] = {
      {1.0, 0.01, 1.0, 0.0, 1e-13},       {0.7, 0.2, 1.0, 1e-4, 1e-13},
      {2.0, 0.5, 1.0, 0.0, 1e-13},        {0.3, 0.9, 1.0, 0.0, 1e-12},
      {0.1, 0.99, 1.0, 3e-6, 1e-12},      {0.05, 0.999, 1.0, 0.0, 1e-11},
      {0.9, 1.0, 1.0 - 5e-8, 0.0, 1e-12},
  };
  const double spans[] = {2.7e-5, 0.013, -0.4, 3.1, -7.7};
  for (const auto& c : cases) {
    const double mu = kSunGm + c.m;
    const bool element_route = c.e == 1.0;
    const double a = element_route ? 0.0 : c.q / (1.0 - c.e);
    const double period = element_route ? 1e3 : kTwoPi * std::sqrt(a * a * a / mu);
    const double t0 = 0.013 * std::fmin(period, 10.0);
    for (const double span : spans) {
      // Stay within the kernel's bracket of (-1, 9] revolutions.
      const double dt = std::fmod(span, 0.9 * period);
      Vec3 X{};
      Vec3 V{};
      state_from_conic(kSunGm, c.m, {c.q, c.e, 0.4, 1.0, 2.0, 0.0}, t0, X, V);
      for (double& vk : V) vk *= c.vscale;
      double r = norm(X);
      const double energy0 = dot(V, V) / 2.0 - mu / r;
      const double scale = mu / r;
      const Vec3 h0 = cross(X, V);
      double e = 0.0;
      int flag = -1;
      kepler_drift(kSunGm, dt, X, V, r, e, flag, c.m);
      ASSERT_EQ(flag, 0);
      EXPECT_EQ(r, norm(X));
      const double energy1 = dot(V, V) / 2.0 - mu / r;
      const Vec3 h1 = cross(X, V);
      for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(h1[k], h0[k], c.tol * norm(h0)) << "e = " << c.e << " dt = " << dt;
      }
      if (element_route) {
        EXPECT_EQ(e, 1.0);
        EXPECT_LT(energy0, 0.0);
        EXPECT_LT(std::fabs(energy0), 1e-6 * scale);
        EXPECT_NEAR(energy1, 0.0, c.tol * scale) << "dt = " << dt;
      } else {
        EXPECT_NEAR(e, c.e, 1e-12);
        EXPECT_NEAR(energy1, energy0, c.tol * scale) << "e = " << c.e << " dt = " << dt;
        // state_from_conic is a reference only where Kepler's equation solver settles; at e = 0.999
        // and small mean anomalies it falls back to its coarse scan.
        if (c.e > 0.995) continue;
        Vec3 Xa{};
        Vec3 Va{};
        state_from_conic(kSunGm, c.m, {c.q, c.e, 0.4, 1.0, 2.0, 0.0}, t0 + dt, Xa, Va);
        for (int k = 0; k < 3; ++k) {
          EXPECT_NEAR(X[k], Xa[k], 1e2 * c.tol * norm(Xa)) << "e = " << c.e << " dt = " << dt;
        }
      }
    }
  }
}

// An unbound state (vis-viva a < 0) is only flagged: X, V, r and e are not touched.
TEST(KeplerDrift, FlagsAHyperbolicStateAndLeavesItAlone) {
  const Vec3 X0{1.0, 0.5, -0.2};
  const Vec3 V0{3.0, 9.0, 1.0};
  Vec3 X = X0;
  Vec3 V = V0;
  double r = norm(X0);
  const double r0 = r;
  double e = 123.0;
  int flag = 0;
  kepler_drift(kSunGm, 0.1, X, V, r, e, flag, 0.0);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(X, X0);
  EXPECT_EQ(V, V0);
  EXPECT_EQ(r, r0);
  EXPECT_EQ(e, 123.0);
}

// dt = 0: the kernel returns x = 0 after one cycle, so f = 1, g = 0, fdot = 0, gdot = 1 and
// the state comes back bit for bit.
TEST(KeplerDrift, ZeroSpanReturnsTheState) {
  const Vec3 states[][2] = {
      {{1.0, 0.0, 0.0}, {0.0, 6.28, 0.0}},
      {{0.3, -1.2, 0.4}, {5.1, 0.7, -1.0}},
      {{-4.0, 2.0, 1.0}, {-0.5, -2.0, 0.3}},
  };
  for (const auto& s : states) {
    Vec3 X = s[0];
    Vec3 V = s[1];
    double r = norm(X);
    double e = 0.0;
    int flag = -1;
    kepler_drift(kSunGm, 0.0, X, V, r, e, flag, 0.0);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(X, s[0]);
    EXPECT_EQ(V, s[1]);
    EXPECT_EQ(r, norm(s[0]));
  }
}

// Forwards by dt and backwards by dt returns to the start. (The element route is left out:
// its output is an exact parabola, which the vis-viva test of the way back may find
// unbound by a rounding error.)
TEST(KeplerDrift, ForwardThenBackwardReturnsToTheStart) {
  for (const double e0 : {0.05, 0.6, 0.95, 0.995}) {
    Vec3 X0{};
    Vec3 V0{};
    state_from_conic(kSunGm, 0.0, {0.8, e0, 0.3, -1.0, 0.5, 0.0}, -0.05, X0, V0);
    for (const double dt : {0.002, 0.3, 1.7}) {
      Vec3 X = X0;
      Vec3 V = V0;
      double r = norm(X);
      double e = 0.0;
      int flag = -1;
      kepler_drift(kSunGm, dt, X, V, r, e, flag, 0.0);
      kepler_drift(kSunGm, -dt, X, V, r, e, flag, 0.0);
      EXPECT_EQ(flag, 0);
      const double tol = std::fmax(1e-12, 5e-14 / (1.0 - e0));  // grows like 1 / (1 - e)
      for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(X[k], X0[k], tol * norm(X0)) << "e = " << e0 << " dt = " << dt;
        EXPECT_NEAR(V[k], V0[k], tol * norm(V0)) << "e = " << e0 << " dt = " << dt;
      }
    }
  }
}

// The differential Kepler equation x - ec sin x + es (1 - cos x) = n dt.
double kepler_F(double x, double es, double ec, double dm) {
  return ((x - ec * std::sin(x)) + es * (1.0 - std::cos(x))) - dm;
}

// Where Newton converges, x solves the equation and fp is r1/a at the iterate before the
// last (tiny) correction.
TEST(KeplerIncrement, ConvergedIncrementSolvesTheEquation) {
  for (const double e : {0.0, 0.3, 0.8}) {
    for (const double E0 : {0.0, 1.0, 2.5, -2.0}) {
      for (const double dm : {-3.0, 0.01, 1.0, 6.0}) {
        const double es = e * std::sin(E0);
        const double ec = e * std::cos(E0);
        double x = 0.0, cx = 0.0, sx = 0.0, fp = 0.0;
        solve_kepler_increment(es, ec, 2.0, dm / 2.0, x, cx, sx, fp);
        EXPECT_NEAR(kepler_F(x, es, ec, dm), 0.0, 1e-13) << e << " " << E0 << " " << dm;
        EXPECT_NEAR(fp, 1.0 - e * std::cos(E0 + x), 1e-13);
        EXPECT_NEAR(cx, std::cos(x), 1e-13);
      }
    }
  }
}

// For e = 0.99, E0 = 2 pi 25/64 and n dt = 4.45 both Newton phases wander (found by a
// search over E0 and n dt); the second scan's grid point is returned: the first point of
// the 2 pi/1000 grid at or past the root, with sx, cx of that point.
TEST(KeplerIncrement, ScanResultWhenNewtonDoesNotSettle) {
  const double E0 = kTwoPi * 25.0 / 64.0;
  const double es = 0.99 * std::sin(E0);
  const double ec = 0.99 * std::cos(E0);
  const double dm = 4.45;
  double lo = -kTwoPi;  // root by bisection; F increases
  double hi = 9.0 * kTwoPi;
  for (int it = 0; it < 200; ++it) {
    const double mid = 0.5 * (lo + hi);
    (kepler_F(mid, es, ec, dm) > 0.0 ? hi : lo) = mid;
  }
  double x = 0.0, cx = 0.0, sx = 0.0, fp = 0.0;
  solve_kepler_increment(es, ec, 1.0, dm, x, cx, sx, fp);
  EXPECT_GT(x, lo);
  EXPECT_LE(x, lo + kTwoPi / 1000.0);
  EXPECT_GT(kepler_F(x, es, ec, dm), 1e-9) << "a grid point, not Newton's root";
  // The drift's own sine and cosine of that point, within an ulp or two of the math library's.
  double s = 0.0, c = 0.0;
  sincos_one(x, s, c);
  EXPECT_EQ(sx, s);
  EXPECT_EQ(cx, c);
  EXPECT_NEAR(sx, std::sin(x), 4e-16);
  EXPECT_NEAR(cx, std::cos(x), 4e-16);
}

}  // namespace
}  // namespace kalventro

namespace kalventro {
namespace {

// The paired drift gives the same bits as two kepler_drift calls, whatever route each body takes.
TEST(KeplerDriftPair, PairsAndLanesGiveTheBitsOfSingleMoves) {
  const double gm = kSunGm;
  struct State {
    Vec3 X, V;
    double m;
  };
  const double vc = std::sqrt(gm);
  const State states[] = {
      {{1.0, 0.1, 0.01}, {-0.5, 6.2, 0.1}, gm * 3.04043264e-06},   // Earth-like
      {{1.3, -0.2, 0.1}, {0.8, 5.1, 0.4}, 0.0},                    // a quiet asteroid
      {{0.3, 0.0, 0.0}, {0.0, 0.999 * std::sqrt(2.0 * gm / 0.3), 0.0}, 0.0},  // e near 1
      {{1.0, 0.0, 0.0}, {0.0, vc * std::sqrt(2.0) * (1.0 - 1e-8), 0.0}, 0.0},  // element route
      {{1.0, 0.0, 0.0}, {0.0, 2.0 * vc, 0.0}, 0.0},                // hyperbolic: flagged
      {{0.05, 0.02, 0.0}, {1.0, 28.0, 3.0}, 0.0},                  // fast inner orbit
  };
  for (const State& s1 : states) {
    for (const State& s2 : states) {
      for (double dt : {0.01, -0.05, 0.7}) {
        auto single = [&](const State& s, DriftBody& b) {
          b = {s.X, s.V, norm(s.X), 0.0, s.m, 0.0, 0};
          b.a = vis_viva_a(b.r, dot(s.V, s.V), gm + s.m);
        };
        DriftBody p1, p2, q1, q2;
        single(s1, p1);
        single(s2, p2);
        single(s1, q1);
        single(s2, q2);
        kepler_drift_pair(gm, dt, p1, p2);
        kepler_drift(gm, dt, q1.X, q1.V, q1.r, q1.e, q1.flag, q1.m);
        kepler_drift(gm, dt, q2.X, q2.V, q2.r, q2.e, q2.flag, q2.m);
        for (auto [p, q] : {std::pair{&p1, &q1}, std::pair{&p2, &q2}}) {
          EXPECT_EQ(p->flag, q->flag);
          if (q->flag == 0) {
            EXPECT_EQ(std::memcmp(&p->X, &q->X, sizeof(Vec3)), 0);
            EXPECT_EQ(std::memcmp(&p->V, &q->V, sizeof(Vec3)), 0);
            EXPECT_EQ(std::memcmp(&p->r, &q->r, sizeof(double)), 0);
            EXPECT_EQ(std::memcmp(&p->e, &q->e, sizeof(double)), 0);
          }
        }
      }
    }
  }

  // Many bodies in lanes: every route, more bodies than one pass interleaves, each with the bits
  // of its own drift.
  for (double dt : {0.01, -0.05, 0.7}) {
    // First groups of four bodies that all take the f and g route (the common case, worked
    // four at a time throughout), then every route mixed.
    std::vector<DriftBody> alone;
    auto add = [&](const State& st, int copy) {
      State s = st;
      s.X[2] += 1e-3 * copy;  // a different orbit for every copy
      alone.push_back({s.X, s.V, norm(s.X), vis_viva_a(norm(s.X), dot(s.V, s.V), gm + s.m), s.m,
                       0.0, 0});
    };
    for (int copy = 0; copy < 3; ++copy) {
      for (int k : {0, 1, 2, 5}) add(states[k], copy);
    }
    for (int copy = 0; copy < 15; ++copy) {
      for (const State& st : states) add(st, copy);
    }
    ASSERT_GT(alone.size(), static_cast<std::size_t>(kMaxLanes));
    DriftLanes lanes(static_cast<int>(alone.size()));
    lanes.n = static_cast<int>(alone.size());
    for (int k = 0; k < lanes.n; ++k) lanes.set(k, alone[k]);
    kepler_drift_lanes(gm, dt, lanes);
    for (std::size_t k = 0; k < alone.size(); ++k) {
      DriftBody& q = alone[k];
      kepler_drift(gm, dt, q.X, q.V, q.r, q.e, q.flag, q.m);
      const DriftBody p = lanes.get(static_cast<int>(k));
      EXPECT_EQ(p.flag, q.flag) << "body " << k;
      if (q.flag != 0) continue;
      EXPECT_EQ(std::memcmp(&p.X, &q.X, sizeof(Vec3)), 0) << "body " << k << " dt " << dt;
      EXPECT_EQ(std::memcmp(&p.V, &q.V, sizeof(Vec3)), 0) << "body " << k << " dt " << dt;
      EXPECT_EQ(std::memcmp(&p.r, &q.r, sizeof(double)), 0) << "body " << k;
      EXPECT_EQ(std::memcmp(&p.e, &q.e, sizeof(double)), 0) << "body " << k;
    }
  }
}

}  // namespace
}  // namespace kalventro

namespace kalventro {
namespace {

// Bodies of every kind for a drift in lanes: a quiet orbit, an Earth-like one, a near-parabolic
// one, a hyperbolic one, a fast inner one, each several times with a different inclination.
std::vector<DriftBody> mixed_bodies(int copies) {
  const double gm = kSunGm;
  const double vc = std::sqrt(gm);
  const std::pair<Vec3, Vec3> states[] = {
      {{1.0, 0.1, 0.01}, {-0.5, 6.2, 0.1}},
      {{1.3, -0.2, 0.1}, {0.8, 5.1, 0.4}},
      {{0.3, 0.0, 0.0}, {0.0, 0.999 * std::sqrt(2.0 * gm / 0.3), 0.0}},
      {{1.0, 0.0, 0.0}, {0.0, 2.0 * vc, 0.0}},
      {{0.05, 0.02, 0.0}, {1.0, 28.0, 3.0}},
  };
  std::vector<DriftBody> out;
  for (int copy = 0; copy < copies; ++copy) {
    for (auto [X, V] : states) {
      X[2] += 1e-3 * copy;
      out.push_back({X, V, norm(X), vis_viva_a(norm(X), dot(V, V), gm), 0.0, 0.0, 0});
    }
  }
  return out;
}

std::vector<DriftBody> drift_in_lanes(std::vector<DriftBody> bodies, double dt) {
  DriftLanes lanes(static_cast<int>(bodies.size()));
  lanes.n = static_cast<int>(bodies.size());
  for (int k = 0; k < lanes.n; ++k) lanes.set(k, bodies[k]);
  kepler_drift_lanes(kSunGm, dt, lanes);
  for (int k = 0; k < lanes.n; ++k) bodies[k] = lanes.get(k);
  return bodies;
}

bool same_bits(const DriftBody& p, const DriftBody& q) {
  return p.flag == q.flag && std::memcmp(&p.X, &q.X, sizeof(Vec3)) == 0 &&
         std::memcmp(&p.V, &q.V, sizeof(Vec3)) == 0 && std::memcmp(&p.r, &q.r, sizeof p.r) == 0 &&
         std::memcmp(&p.e, &q.e, sizeof p.e) == 0;
}

class DriftRoutines : public ::testing::Test {
 protected:
  void TearDown() override { use_sincos_engine(preferred_sincos_engine()); }
};

// The width of the sine and cosine routines follows the processor; within a family every width
// gives every body the bits of its own drift, so a clone's history does not depend on the node.
TEST_F(DriftRoutines, EveryWidthOfAFamilyGivesTheSameDrifts) {
  int compared = 0;  // families and spans compared at two widths or more
  for (const SincosFamily family : {SincosFamily::fma, SincosFamily::no_fma}) {
    if (!sincos_family_runs(family)) continue;
    for (const double dt : {0.01, -0.05, 0.7}) {
      std::vector<std::vector<DriftBody>> by_width;
      for (const int width : {2, 4, 8}) {
        if (!sincos_engine_runs({family, width})) continue;
        use_sincos_engine({family, width});
        by_width.push_back(drift_in_lanes(mixed_bodies(15), dt));
        // and each body alone, by the same routines
        std::vector<DriftBody> alone = mixed_bodies(15);
        for (std::size_t k = 0; k < alone.size(); ++k) {
          DriftBody& q = alone[k];
          kepler_drift(kSunGm, dt, q.X, q.V, q.r, q.e, q.flag, q.m);
          if (q.flag == 0) {
            EXPECT_TRUE(same_bits(by_width.back()[k], q)) << "body " << k << " width " << width;
          }
        }
      }
      if (by_width.size() < 2) continue;  // a processor with one width of this family
      ++compared;
      for (std::size_t w = 1; w < by_width.size(); ++w) {
        for (std::size_t k = 0; k < by_width[0].size(); ++k) {
          EXPECT_TRUE(same_bits(by_width[w][k], by_width[0][k]))
              << sincos_family_name(family) << " body " << k << " dt " << dt;
        }
      }
    }
  }
  if (compared == 0) GTEST_SKIP() << "this processor runs one width of each family";
}

// A runaway body in a block (a NaN state, or a mean anomaly increment of 1e14 rad and more)
// leaves every other body's drift as it is without it.
TEST_F(DriftRoutines, ARunawayBodyChangesNoOtherBodysDrift) {
  const std::vector<DriftBody> clean = mixed_bodies(40);
  const double gm = kSunGm;
  // A tiny eccentric orbit (r = 1e-9 AU at perihelion, e = 0.44): n dt of 6e13 to 3e14 rad, so
  // both cycles of its Newton phase take sines of such angles beside the other bodies' angles.
  const double tiny = 1e-9;
  const double v = 1.2 * std::sqrt(gm / tiny);
  const DriftBody fast{{tiny, 0.0, 0.0}, {0.0, v, 0.0}, tiny,
                       vis_viva_a(tiny, v * v, gm), 0.0, 0.0, 0};
  DriftBody nan_body = clean[1];
  nan_body.V[1] = std::numeric_limits<double>::quiet_NaN();
  nan_body.a = std::numeric_limits<double>::quiet_NaN();
  for (const SincosFamily family : {SincosFamily::fma, SincosFamily::no_fma}) {
    for (const int width : {4, 8}) {
      if (!sincos_engine_runs({family, width})) continue;
      use_sincos_engine({family, width});
      for (const double dt : {0.7, 3.1}) {
        const std::vector<DriftBody> want = drift_in_lanes(clean, dt);
        for (const DriftBody& odd : {fast, nan_body}) {
          for (std::size_t at = 0; at < clean.size(); ++at) {
            std::vector<DriftBody> with = clean;
            with[at] = odd;
            const std::vector<DriftBody> got = drift_in_lanes(with, dt);
            for (std::size_t k = 0; k < clean.size(); ++k) {
              if (k == at) continue;
              EXPECT_TRUE(same_bits(got[k], want[k]))
                  << sincos_family_name(family) << " width " << width << " body " << k
                  << " beside a runaway at " << at << " dt " << dt;
            }
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace kalventro
