#include "kepler/target_plane.hpp"

#include <cmath>
#include <limits>

namespace kalventro {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

Vec3 scaled(const Vec3& a, double s) { return {a[0] * s, a[1] * s, a[2] * s}; }
Vec3 sum(const Vec3& a, const Vec3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
Vec3 unit(const Vec3& a) { return scaled(a, 1.0 / norm(a)); }

// Twice the planetocentric energy, (AU/yr)^2.
double twice_energy(double gm, const Vec3& r, const Vec3& w) { return dot(w, w) - 2.0 * gm / norm(r); }

}  // namespace

double encounter_speed(double gm, const Vec3& r, const Vec3& w) {
  const double e2 = twice_energy(gm, r, w);
  return e2 > 0.0 ? std::sqrt(e2) : kNaN;
}

Vec3 incoming_direction(double gm, const Vec3& r, const Vec3& w) {
  const double speed = encounter_speed(gm, r, w);
  if (std::isnan(speed)) return {kNaN, kNaN, kNaN};
  const Vec3 h = cross(r, w);
  // Eccentricity vector: from the planet towards the periapsis, length e.
  const Vec3 ecc = difference(scaled(cross(w, h), 1.0 / gm), scaled(r, 1.0 / norm(r)));
  // e + (U / gm) h x e has length e^2 (h is perpendicular to e, and 1 + U^2 h^2 / gm^2 = e^2);
  // normalised explicitly so that rounding in e leaves a unit vector.
  return unit(sum(ecc, scaled(cross(h, ecc), speed / gm)));
}

TargetPlane target_plane(double gm, const Vec3& r, const Vec3& w, const Vec3& planet_pos,
                         const Vec3& planet_vel) {
  TargetPlane tp{kNaN, kNaN, kNaN, kNaN, kNaN, kNaN};
  tp.speed = encounter_speed(gm, r, w);
  if (std::isnan(tp.speed)) return tp;
  const Vec3 eta = incoming_direction(gm, r, w);
  // The impact vector: on the asymptote h = B x U, B perpendicular to U, so B = (U^ x h) / |U|.
  const Vec3 impact = scaled(cross(eta, cross(r, w)), 1.0 / tp.speed);
  tp.b = norm(impact);

  // Planet frame: Y along the planet's velocity, Z along its orbital angular momentum.
  const Vec3 y_axis = unit(planet_vel);
  const Vec3 z_axis = unit(cross(planet_pos, planet_vel));
  const Vec3 x_axis = cross(y_axis, z_axis);
  const double ux = dot(eta, x_axis);
  const double uy = dot(eta, y_axis);
  const double uz = dot(eta, z_axis);
  // atan2 keeps theta accurate near 0 and pi, where acos(uy) would lose half the digits.
  tp.theta = std::atan2(std::sqrt(ux * ux + uz * uz), uy);
  tp.phi = std::atan2(ux, uz);

  // zeta opposite to the planet's velocity projected on the plane, xi = eta x zeta.
  const Vec3 projected = difference(y_axis, scaled(eta, uy));
  const double length = norm(projected);
  if (!(length > 0.0)) return {tp.speed, tp.theta, kNaN, tp.b, kNaN, kNaN};
  const Vec3 zeta_axis = scaled(projected, -1.0 / length);
  const Vec3 xi_axis = cross(eta, zeta_axis);
  tp.xi = dot(impact, xi_axis);
  tp.zeta = dot(impact, zeta_axis);
  return tp;
}

double capture_radius(double gm, double radius, double speed) {
  if (!(speed > 0.0)) return kNaN;
  return radius * std::sqrt(1.0 + 2.0 * gm / radius / (speed * speed));
}

}  // namespace kalventro
