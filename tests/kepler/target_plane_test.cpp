// The target plane of an encounter: hyperbolas built by hand from a chosen U, theta, phi, xi and
// zeta give them back from any point of the orbit; a head-on orbit has b = 0 below the capture
// radius, whose edge is the grazing hyperbola; a captured (elliptic) orbit has no target plane.
#include "kepler/target_plane.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "core/constants.hpp"
#include "core/planets.hpp"

namespace kalventro {
namespace {

constexpr double kDeg = std::numbers::pi / 180.0;

Vec3 add(const Vec3& a, const Vec3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
Vec3 times(double s, const Vec3& a) { return {s * a[0], s * a[1], s * a[2]}; }

// A rotation of the planet frame against the ecliptic, so that no axis lies along another:
// the columns are the planet frame's X, Y and Z in ecliptic coordinates.
struct Frame {
  Vec3 x, y, z;
  Vec3 to_ecliptic(double a, double b, double c) const { return add(add(times(a, x), times(b, y)), times(c, z)); }
};
Frame tilted_frame() {
  const double o = 0.7, i = 0.3, w = -1.1;  // node, inclination, argument (rad)
  const Vec3 p = {std::cos(o) * std::cos(w) - std::sin(o) * std::sin(w) * std::cos(i),
                  std::sin(o) * std::cos(w) + std::cos(o) * std::sin(w) * std::cos(i), std::sin(w) * std::sin(i)};
  const Vec3 z = {std::sin(o) * std::sin(i), -std::cos(o) * std::sin(i), std::cos(i)};
  return {p, cross(z, p), z};
}

struct Hand {
  double speed_kms, theta_deg, phi_deg, xi_r, zeta_r;
};

class HandBuiltHyperbola : public ::testing::TestWithParam<Hand> {};

TEST_P(HandBuiltHyperbola, GivesBackItsTargetPlaneFromAnyPointOfTheOrbit) {
  const Hand c = GetParam();
  const double gm = kPlanets[3].mass * kSunGm;
  const double radius = kPlanets[3].radius_km * kAuPerKm;
  const double u = c.speed_kms * kKmPerSecond;
  const double th = c.theta_deg * kDeg, ph = c.phi_deg * kDeg;
  const Frame f = tilted_frame();
  // The planet: velocity along Y, position off the radial direction (an eccentric orbit), both
  // in the X-Y plane so that Z is its orbital pole.
  const Vec3 planet_vel = f.to_ecliptic(0.0, 6.1, 0.0);
  const Vec3 planet_pos = f.to_ecliptic(0.98, 0.05, 0.0);
  // The target-plane axes as the published frame writes them in (X, Y, Z).
  const Vec3 eta = f.to_ecliptic(std::sin(th) * std::sin(ph), std::cos(th), std::sin(th) * std::cos(ph));
  const Vec3 xi = f.to_ecliptic(std::cos(ph), 0.0, -std::sin(ph));
  const Vec3 zeta = f.to_ecliptic(std::cos(th) * std::sin(ph), -std::sin(th), std::cos(th) * std::cos(ph));
  const Vec3 impact = add(times(c.xi_r * radius, xi), times(c.zeta_r * radius, zeta));
  const double b = norm(impact);
  const Vec3 bhat = times(1.0 / b, impact);

  // The hyperbola with asymptote eta at distance b: h = b u (bhat x eta), e^2 = 1 + (b u^2 / gm)^2;
  // its periapsis direction P = (eta + s bhat) / e and Q = (s eta - bhat) / e, s = sqrt(e^2 - 1).
  const double s = b * u * u / gm;
  const double e = std::sqrt(1.0 + s * s);
  const Vec3 p_dir = times(1.0 / e, add(eta, times(s, bhat)));
  const Vec3 q_dir = times(1.0 / e, add(times(s, eta), times(-1.0, bhat)));
  const double h = b * u;
  const double semi_latus = h * h / gm;
  const double f_inf = std::acos(-1.0 / e);

  // The construction itself: far out on the incoming branch the asteroid moves along eta.
  const double far = -0.999999 * f_inf;
  const Vec3 w_far = add(times(-gm / h * std::sin(far), p_dir), times(gm / h * (e + std::cos(far)), q_dir));
  EXPECT_NEAR(dot(w_far, eta) / norm(w_far), 1.0, 1e-6);

  // Points on both branches at distances where the run records passages: from the periapsis to
  // two Earth Hill radii (about 470 planet radii).
  int points = 0;
  for (double distance_r : {0.0, 10.0, 100.0, 470.0}) {
    const double periapsis = semi_latus / (1.0 + e);
    const double distance = std::max(periapsis, distance_r * radius);
    const double anomaly_size = std::acos(std::min(1.0, (semi_latus / distance - 1.0) / e));
    for (double anomaly : {-anomaly_size, anomaly_size}) {
      SCOPED_TRACE(anomaly);
      ++points;
      const double r_len = semi_latus / (1.0 + e * std::cos(anomaly));
      const Vec3 r = add(times(r_len * std::cos(anomaly), p_dir), times(r_len * std::sin(anomaly), q_dir));
      const Vec3 w = add(times(-gm / h * std::sin(anomaly), p_dir), times(gm / h * (e + std::cos(anomaly)), q_dir));
      const TargetPlane tp = target_plane(gm, r, w, planet_pos, planet_vel);
      EXPECT_NEAR(tp.speed / u, 1.0, 1e-12);
      EXPECT_NEAR(tp.theta, th, 1e-12);
      EXPECT_NEAR(tp.phi, ph, 1e-12);
      const double scale = std::max(1.0, b / radius);
      EXPECT_NEAR(tp.b / radius, b / radius, 1e-12 * scale);
      EXPECT_NEAR(tp.xi / radius, c.xi_r, 1e-12 * scale);
      EXPECT_NEAR(tp.zeta / radius, c.zeta_r, 1e-12 * scale);
    }
  }
  EXPECT_EQ(points, 8);
}

INSTANTIATE_TEST_SUITE_P(Cases, HandBuiltHyperbola,
                         ::testing::Values(Hand{20.0, 60.0, 30.0, 3.0, -2.0},      // a fast, close one
                                           Hand{5.0, 120.0, -100.0, -40.0, 15.0},  // slow, wide, behind
                                           Hand{40.0, 10.0, 170.0, 0.5, 0.2},      // nearly along the planet
                                           Hand{12.0, 90.0, 90.0, 200.0, 0.0},     // radial, at the orbit's node
                                           Hand{8.0, 150.0, -5.0, 0.0, -7.5}));    // on the orbits' crossing

TEST(TargetPlane, AsteroidMovingOutwardAheadOfThePlanetHasNegativeZeta) {
  // U along X (away from the Sun): theta = phi = 90 deg, zeta = -Y, xi = -Z. An asteroid that
  // passes ahead of the planet (offset along +Y) is early: negative zeta; one above the
  // planet's plane (+Z) has negative xi.
  const double gm = kPlanets[3].mass * kSunGm;
  const Vec3 planet_pos = {1.0, 0.0, 0.0};
  const Vec3 planet_vel = {0.0, 6.28, 0.0};
  const double u = 10.0 * kKmPerSecond;
  // Far out on a nearly straight line: x = -1 AU, offset 1e-3 AU ahead and 2e-3 AU above.
  const Vec3 r = {-1.0, 1e-3, 2e-3};
  const Vec3 w = {std::sqrt(u * u + 2.0 * gm / norm(r)), 0.0, 0.0};
  const TargetPlane tp = target_plane(gm, r, w, planet_pos, planet_vel);
  EXPECT_NEAR(tp.theta, 90.0 * kDeg, 1e-4);
  EXPECT_NEAR(tp.phi, 90.0 * kDeg, 1e-4);
  // The planet's pull at 1 AU bends the line little: the offsets to within a per cent.
  EXPECT_NEAR(tp.zeta, -1e-3, 1e-5);
  EXPECT_NEAR(tp.xi, -2e-3, 2e-5);
}

TEST(TargetPlane, HeadOnCollisionHasNoImpactParameterAndLiesInsideTheCaptureRadius) {
  const double gm = kPlanets[3].mass * kSunGm;
  const double radius = kPlanets[3].radius_km * kAuPerKm;
  const Vec3 dir = {0.6, 0.0, 0.8};
  const double d = 3.0 * radius;
  const double v = 15.0 * kKmPerSecond;
  const Vec3 r = times(d, dir);
  const Vec3 w = times(-v, dir);
  const TargetPlane tp = target_plane(gm, r, w, {1.0, 0.0, 0.0}, {0.0, 6.28, 0.0});
  EXPECT_NEAR(tp.speed, std::sqrt(v * v - 2.0 * gm / d), 1e-12 * v);
  const Vec3 eta = incoming_direction(gm, r, w);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(eta[k], -dir[k], 1e-12);
  EXPECT_LT(tp.b, 1e-12 * radius);
  EXPECT_LT(tp.b, capture_radius(gm, radius, tp.speed));
}

TEST(TargetPlane, CaptureRadiusIsTheImpactParameterOfTheGrazingHyperbola) {
  // The periapsis of a hyperbola of speed U and impact parameter b, from its energy and angular
  // momentum: q = (sqrt(gm^2 + b^2 U^4) - gm) / U^2. Just inside b_c it lies below the surface,
  // just outside above it.
  for (int planet : {1, 3, 5}) {
    const double gm = kPlanets[planet].mass * kSunGm;
    const double radius = kPlanets[planet].radius_km * kAuPerKm;
    for (double kms : {2.0, 15.0, 70.0}) {
      const double u = kms * kKmPerSecond;
      const double bc = capture_radius(gm, radius, u);
      const auto periapsis = [&](double b) { return (std::sqrt(gm * gm + b * b * u * u * u * u) - gm) / (u * u); };
      EXPECT_LT(periapsis(bc * (1.0 - 1e-9)), radius);
      EXPECT_GT(periapsis(bc * (1.0 + 1e-9)), radius);
      EXPECT_NEAR(periapsis(bc) / radius, 1.0, 1e-12);
    }
  }
  EXPECT_TRUE(std::isnan(capture_radius(1e-4, 4e-5, 0.0)));
}

TEST(TargetPlane, CapturedOrbitHasNone) {
  // Below the escape speed: a planetocentric ellipse, no asymptote.
  const double gm = kPlanets[3].mass * kSunGm;
  const Vec3 r = {1e-3, 0.0, 0.0};
  const Vec3 w = {0.0, 0.9 * std::sqrt(2.0 * gm / 1e-3), 0.0};
  const TargetPlane tp = target_plane(gm, r, w, {1.0, 0.0, 0.0}, {0.0, 6.28, 0.0});
  for (double v : {tp.speed, tp.theta, tp.phi, tp.b, tp.xi, tp.zeta}) EXPECT_TRUE(std::isnan(v));
  EXPECT_TRUE(std::isnan(encounter_speed(gm, r, w)));
  EXPECT_TRUE(std::isnan(incoming_direction(gm, r, w)[0]));
}

TEST(TargetPlane, AlongThePlanetsVelocityTheZetaAxisIsUndefined) {
  const double gm = kPlanets[3].mass * kSunGm;
  const Vec3 r = {0.0, -1.0, 0.0};  // far behind, coming straight along the planet's velocity
  const Vec3 w = {0.0, 3.0, 0.0};
  const TargetPlane tp = target_plane(gm, r, w, {1.0, 0.0, 0.0}, {0.0, 6.28, 0.0});
  EXPECT_NEAR(tp.theta, 0.0, 1e-12);
  EXPECT_TRUE(std::isnan(tp.phi) && std::isnan(tp.xi) && std::isnan(tp.zeta));
}

}  // namespace
}  // namespace kalventro
