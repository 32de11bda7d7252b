// Tests of the sampled MOID search.

#include "geometry/moid.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <vector>

#include "core/constants.hpp"
#include "core/planets.hpp"

namespace kalventro {
namespace {

// Search distance the run passes (AU).
constexpr double kD = 100.0;

// A made-up planet orbit: semi-major axis ap (AU), the other elements in radians.
MoidOrbit fake_planet(double ap, double ep, double Ip, double Np, double Wp) {
  return {ap, ep, Np, Wp, Ip};
}

// A conic with its orientation in radians; point(theta) is its position at true anomaly theta.
struct Ellipse {
  double a, e, i, W, w;
  void point(double theta, double& x, double& y, double& z) const {
    const double r = a * (1.0 - e * e) / (1.0 + e * std::cos(theta));
    const double u = w + theta;
    x = r * (std::cos(u) * std::cos(W) - std::cos(i) * std::sin(u) * std::sin(W));
    y = r * (std::cos(u) * std::sin(W) + std::cos(i) * std::sin(u) * std::cos(W));
    z = r * std::sin(u) * std::sin(i);
  }
};

double dist2(const Ellipse& p, double tp, const Ellipse& q, double tq) {
  double x1, y1, z1, x2, y2, z2;
  p.point(tp, x1, y1, z1);
  q.point(tq, x2, y2, z2);
  return (x1 - x2) * (x1 - x2) + (y1 - y2) * (y1 - y2) + (z1 - z2) * (z1 - z2);
}

// Independent MOID: the smallest distance on a fine grid of both true anomalies, then the
// best few grid minima polished by a shrinking pattern search in the two anomalies.
double brute_force_moid(const Ellipse& p, const Ellipse& q) {
  constexpr int M = 1800;
  const double step = 2.0 * M_PI / M;
  std::vector<std::array<double, 3>> pp(M), qq(M);
  for (int k = 0; k < M; ++k) {
    p.point(k * step, pp[k][0], pp[k][1], pp[k][2]);
    q.point(k * step, qq[k][0], qq[k][1], qq[k][2]);
  }
  // Grid minimum for every planet anomaly: the local minima of that profile seed the polish.
  std::vector<double> prof(M);
  std::vector<int> arg(M);
  for (int k = 0; k < M; ++k) {
    double best = std::numeric_limits<double>::max();
    for (int l = 0; l < M; ++l) {
      const double dx = pp[k][0] - qq[l][0], dy = pp[k][1] - qq[l][1], dz = pp[k][2] - qq[l][2];
      const double d2 = dx * dx + dy * dy + dz * dz;
      if (d2 < best) {
        best = d2;
        arg[k] = l;
      }
    }
    prof[k] = best;
  }
  double moid2 = std::numeric_limits<double>::max();
  for (int k = 0; k < M; ++k) {
    if (prof[k] > prof[(k + M - 1) % M] || prof[k] > prof[(k + 1) % M]) continue;
    double tp = k * step, tq = arg[k] * step, best = prof[k];
    for (double delta = step; delta > 1e-13; delta *= 0.5) {
      bool moved = true;
      while (moved) {
        moved = false;
        for (const auto& [dp, dq] : {std::pair{delta, 0.0}, std::pair{-delta, 0.0},
                                     std::pair{0.0, delta}, std::pair{0.0, -delta}}) {
          const double d2 = dist2(p, tp + dp, q, tq + dq);
          if (d2 < best) {
            best = d2;
            tp += dp;
            tq += dq;
            moved = true;
          }
        }
      }
    }
    moid2 = std::min(moid2, best);
  }
  return std::sqrt(moid2);
}

// The search as plainly written: the longitude by an arc cosine, a sine and a cosine for every
// sample and every planet point, and the anomalies stepped by adding h. The program gets its
// angles by rotation instead, which is equal in exact arithmetic; this is what it must match.
double plain_taba(const MoidOrbit& planet, int N, double d, double argper, double node,
                  double inc, double e, double a) {
  const double twopi = kTwoPiTenDigits, deg = kMoidDegree, ep = planet.e, Np = planet.node,
               Wp = planet.argper, Ip = planet.i, apl = planet.a;
  const double h = twopi / N, w = argper * deg, W = node * deg, i = inc * deg;
  const double rmax = (1.0 + ep) * apl + 3.0 * d, rmin = (1.0 - ep) * apl - 3.0 * d;
  double moid = 99.0;
  double f = twopi - w - h;
  for (int n = 1; n <= N; ++n) {
    f = f + h;
    const double r = a * (1.0 - e * e) / (1.0 + e * std::cos(f));
    if (r > rmax || r < rmin) continue;
    const double u = w + f;
    const double x = r * (std::cos(u) * std::cos(W) - std::cos(i) * std::sin(u) * std::sin(W));
    const double y = r * (std::cos(u) * std::sin(W) + std::cos(i) * std::sin(u) * std::cos(W));
    const double z = r * std::sin(u) * std::sin(i);
    double L = std::acos(x / std::sqrt(x * x + y * y));
    if (y < 0.0) L = twopi - L;
    double g = L - Np - Wp - 10.0 * h;
    if (g < 0.0) g = g + twopi;
    double best = 99.0;
    bool abandoned = false;
    for (int shifts = 0; shifts <= N / 18 + 2; ++shifts) {
      int jbest = 7;
      for (int j = 1; j <= 20 && !abandoned; ++j) {
        g = g + h;
        const double rp = apl * (1.0 - ep * ep) / (1.0 + ep * std::cos(g));
        const double up = g + Wp;
        const double cu = std::cos(up), su = std::sin(up);
        const double xp = rp * (cu * std::cos(Np) - std::cos(Ip) * su * std::sin(Np));
        const double yp = rp * (cu * std::sin(Np) + std::cos(Ip) * su * std::cos(Np));
        const double zp = rp * su * std::sin(Ip);
        const double D =
            std::sqrt((x - xp) * (x - xp) + (y - yp) * (y - yp) + (z - zp) * (z - zp));
        if (D > 50.0 * d) {
          abandoned = true;
        } else if (D <= best) {
          best = D;
          jbest = j;
        }
      }
      if (abandoned || (jbest != 20 && jbest != 1)) break;
      g = g - (jbest == 20 ? 2.0 : 38.0) * h;
    }
    if (!abandoned && best <= moid) moid = best;
  }
  return moid;
}

TEST(SampledMoid, CircularCoplanarOrbitsGiveTheDifferenceOfRadii) {
  // Every sample lies in the direction of the tenth window point, so the distance is
  // |a - ap| up to the rounding of the two circle points.
  struct Case {
    double a;
    int N;
  };
  for (const Case c : {Case{1.5, 1000}, Case{0.7, 1000}, Case{3.2, 2000}, Case{1.0001, 5000}}) {
    const MoidOrbit p = fake_planet(1.0, 0.0, 0.0, 0.0, 0.0);
    const double moid = sampled_moid(p, {c.a, 0.0, 0.0, 0.0, 0.0}, c.N, kD);
    EXPECT_NEAR(moid, std::abs(c.a - 1.0), 1e-13) << "a = " << c.a;
  }
}

TEST(SampledMoid, CrossingOrbitsGiveADistanceOfTheOrderOfTheGridStep) {
  // Coplanar circle ap = 1 and ellipse q = 0.75, Q = 2.25: the orbits cross at r = 1. No grid
  // point falls on the crossing, so the MOID is small but of the order of ap h.
  const MoidOrbit p = fake_planet(1.0, 0.0, 0.0, 0.0, 0.0);
  for (int N : {1000, 4000}) {
    const double h = kTwoPiTenDigits / N;
    const double moid = sampled_moid(p, {1.5, 0.5, 0.0, 0.0, 30.0}, N, kD);
    EXPECT_GE(moid, 0.0);
    EXPECT_LT(moid, 1.0 * h) << "N = " << N;
  }
}

TEST(SampledMoid, NearestPointFarFromTheWindowStartIsReachedByShifting) {
  // Planet: unit circle tilted by 80 degrees about the x axis. Asteroid: unit circle tilted
  // by 80 degrees about the y axis (node 90) or the -y axis (node 270). The circles meet on
  // a steep line whose longitude is 135 (or 45) degrees while the planet point there has
  // anomaly near 100 (or 80) degrees: about 100 steps away from where the window starts, so
  // the search must shift backwards (node 90) or forwards (node 270) several times. A search
  // confined to the first window would give about 0.27 AU.
  for (double node : {90.0, 270.0}) {
    const MoidOrbit p = fake_planet(1.0, 0.0, 80.0 * kMoidDegree, 0.0, 0.0);
    constexpr int N = 1000;
    const double h = kTwoPiTenDigits / N;
    const double moid = sampled_moid(p, {1.0, 0.0, 80.0, node, 0.0}, N, kD);
    EXPECT_LT(moid, 1.0 * h) << "node = " << node;
  }
}

TEST(SampledMoid, NoSampleGives99) {
  const MoidOrbit p = fake_planet(1.0, 0.0, 0.0, 0.0, 0.0);
  // No samples at all.
  EXPECT_EQ(sampled_moid(p, {1.5, 0.0, 0.0, 0.0, 0.0}, 0, kD), 99.0);
  EXPECT_EQ(sampled_moid(p, {1.5, 0.0, 0.0, 0.0, 0.0}, -5, kD), 99.0);
  // d = 0.01: the radial window is 0.97 .. 1.03 AU and a circle at 5 AU lies outside it.
  EXPECT_EQ(sampled_moid(p, {5.0, 0.0, 0.0, 0.0, 0.0}, 1000, 0.01), 99.0);
  // With d = 100 the window reaches 301 AU: a 400 AU circle lies outside it. A 250 AU circle
  // lies inside, but all its distances exceed the starting value 99, which therefore stays; a
  // 90 AU circle gives its distance.
  EXPECT_EQ(sampled_moid(p, {400.0, 0.0, 0.0, 0.0, 0.0}, 1000, kD), 99.0);
  EXPECT_EQ(sampled_moid(p, {250.0, 0.0, 0.0, 0.0, 0.0}, 1000, kD), 99.0);
  EXPECT_NEAR(sampled_moid(p, {90.0, 0.0, 0.0, 0.0, 0.0}, 1000, kD), 89.0, 1e-11);
}

TEST(SampledMoid, AFarWindowPointAbandonsTheWholeSample) {
  // Coplanar circles 1 and 1.02 AU, only N = 20 samples: each window spans almost the whole
  // planet orbit and includes points about 2 AU from the sample. With d = 0.01 the give-up
  // distance is 0.5 AU and every sample is abandoned, though its nearest point is 0.02 AU
  // away; with d = 0.05 (give-up at 2.5 AU) the search goes through.
  const MoidOrbit p = fake_planet(1.0, 0.0, 0.0, 0.0, 0.0);
  EXPECT_EQ(sampled_moid(p, {1.02, 0.0, 0.0, 0.0, 0.0}, 20, 0.01), 99.0);
  EXPECT_NEAR(sampled_moid(p, {1.02, 0.0, 0.0, 0.0, 0.0}, 20, 0.05), 0.02, 1e-13);
}

TEST(SampledMoid, SamplesWithoutALongitudeLeaveTheMoidAt99) {
  // e = 1 with a finite a puts every sample at r = a (1 - e^2) / (1 + e cos f) = 0, on the
  // reference-plane normal through the Sun: the longitude, and every distance, is not a
  // number, so no sample qualifies.
  const MoidOrbit p = fake_planet(1.0, 0.0, 0.0, 0.0, 0.0);
  EXPECT_EQ(sampled_moid(p, {1.5, 1.0, 10.0, 0.0, 0.0}, 1000, kD), 99.0);
}

TEST(SampledMoid, EquidistantPlanetOrbitDoesNotShiftForever) {
  // Degenerate input: a planet orbit of 1e-7 AU and a polar asteroid orbit at 90 AU. At the
  // polar samples every planet point lies at the same rounded distance (90 AU), so every
  // window ends on a tie that wins and would shift forward without end. The search gives up
  // after one turn; the MOID comes from the nodal samples, 90 - 1e-7 AU.
  const MoidOrbit p = fake_planet(1e-7, 0.0, 0.0, 0.0, 0.0);
  EXPECT_NEAR(sampled_moid(p, {90.0, 0.0, 90.0, 0.0, 0.0}, 4, kD), 90.0 - 1e-7, 1e-12);
}

TEST(SampledMoid, PlanetOrbitIsTheTableOrbitInTheSearchsOwnRadians) {
  // The Earth's row; the search's degree factor lies about 5e-13 below pi / 180, so its node
  // of 27.6 degrees sits some 1.4e-11 rad before the true one.
  const MoidOrbit earth = planet_moid_orbit(3);
  EXPECT_EQ(earth.a, 0.99998836);
  EXPECT_EQ(earth.e, 0.016736826);
  const double true_node = 27.6464539 * M_PI / 180.0;
  EXPECT_LT(earth.node, true_node);
  EXPECT_NEAR(earth.node, true_node, 2e-11);
  EXPECT_NEAR(earth.argper, 75.3942093 * M_PI / 180.0, 5e-11);
  EXPECT_NEAR(earth.i, 0.0001213 * M_PI / 180.0, 1e-15);
}

TEST(SampledMoid, AgreesWithABruteForceMinimumForRealPlanets) {
  // Inclined eccentric asteroids against the table's Earth, Mars and Jupiter, with the sample
  // counts the run uses. sampled_moid's distance is between two points of the two orbits, so it
  // cannot be below the true MOID; its grid makes it larger by less than a step ap h.
  struct Case {
    int planet, N;
    double a, e, inc, node, argper;
  };
  const Case cases[] = {
      {3, 1000, 1.3, 0.3, 25.0, 120.0, 40.0},  {3, 1000, 2.2, 0.6, 10.0, 300.0, 200.0},
      {3, 1000, 1.1, 0.2, 3.0, 10.0, 250.0},   {4, 2000, 2.5, 0.45, 15.0, 60.0, 280.0},
      {5, 2000, 4.0, 0.5, 30.0, 200.0, 100.0}, {5, 2000, 3.0, 0.1, 150.0, 80.0, 15.0},
  };
  for (const Case& c : cases) {
    const MoidOrbit orbit = planet_moid_orbit(c.planet);
    const double deg = kMoidDegree;
    const Ellipse planet{orbit.a, orbit.e, orbit.i, orbit.node, orbit.argper};
    const Ellipse asteroid{c.a, c.e, c.inc * deg, c.node * deg, c.argper * deg};
    const double reference = brute_force_moid(planet, asteroid);
    const double moid = sampled_moid(orbit, {c.a, c.e, c.inc, c.node, c.argper}, c.N, kD);
    const double h = kTwoPiTenDigits / c.N;
    EXPECT_GE(moid, reference - 1e-9) << "planet " << c.planet << ", a = " << c.a;
    EXPECT_LE(moid, reference + orbit.a * h) << "planet " << c.planet << ", a = " << c.a;
  }
}

TEST(SampledMoid, PrintsTheSameMoidAsThePlainSearch) {
  // Random asteroids on every planet with its own sample count, as many retrograde as not,
  // every seventh nearly on the planet's own orbit: the MOID as the dialogue and the evolution
  // file show it (9 significant digits; F11.5) is the plain search's. The samples meet both
  // wraps of the window start, lower-half-plane longitudes and shifted windows.
  const int samples[9] = {0, 1000, 1000, 1000, 2000, 2000, 4000, 4000, 5000};
  std::mt19937_64 rng(20261216);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int planet = 1; planet <= 8; ++planet) {
    const MoidOrbit orbit = planet_moid_orbit(planet);
    const double ap = orbit.a;
    for (int k = 0; k < 12; ++k) {
      double a = ap * (0.3 + 1.7 * unit(rng)), e = 0.95 * unit(rng);
      double inc = k % 2 == 0 ? 180.0 * unit(rng) : 30.0 * unit(rng);
      const double node = 360.0 * unit(rng), argper = 360.0 * unit(rng);
      if (k % 7 == 0) {
        a = ap * (0.95 + 0.1 * unit(rng));
        e = 0.05 * unit(rng);
        inc = 0.5 * unit(rng);
      }
      const int N = samples[planet];
      const double got = sampled_moid(orbit, {a, e, inc, node, argper}, N, kD);
      const double want = plain_taba(orbit, N, kD, argper, node, inc, e, a);
      char got9[32], want9[32], gotF[32], wantF[32];
      std::snprintf(got9, sizeof got9, "%.9g", got);
      std::snprintf(want9, sizeof want9, "%.9g", want);
      std::snprintf(gotF, sizeof gotF, "%11.5f", got);
      std::snprintf(wantF, sizeof wantF, "%11.5f", want);
      EXPECT_STREQ(got9, want9) << "planet " << planet << ", a = " << a << ", e = " << e;
      EXPECT_STREQ(gotF, wantF) << "planet " << planet << ", a = " << a << ", e = " << e;
    }
  }
}

}  // namespace
}  // namespace kalventro
