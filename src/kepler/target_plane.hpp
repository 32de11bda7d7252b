// Öpik's target plane (the b-plane) of a close encounter, from the planetocentric two-body
// state of the asteroid: the unperturbed encounter velocity U, its angles theta and phi, the
// impact parameter b and its coordinates xi and zeta, and the capture radius.
//
// Conventions, those of Valsecchi, Milani, Gronchi and Chesley (2003, A&A 408, 1179):
//
//   Planet frame (X, Y, Z), centred on the planet: Y along the planet's heliocentric velocity,
//   Z along its orbital angular momentum (heliocentric position x velocity), X = Y x Z, which
//   for a circular orbit points away from the Sun.
//
//   U is the planetocentric velocity on the incoming asymptote of the hyperbola (the velocity
//   the asteroid would have before the planet's pull, the planet's own field aside):
//     U = |U| (sin theta sin phi, cos theta, sin theta cos phi)   in (X, Y, Z),
//   so theta in [0, pi] is the angle between U and the planet's velocity, and phi in (-pi, pi]
//   the angle of U about Y, counted from Z towards X.
//
//   Target-plane frame (xi, eta, zeta): eta along U; zeta along the projection of the planet's
//   velocity on the plane perpendicular to U, in the opposite sense; xi = eta x zeta completes a
//   right-handed frame. In the planet frame
//     xi   = (cos phi, 0, -sin phi),
//     eta  = (sin theta sin phi, cos theta, sin theta cos phi),
//     zeta = (cos theta sin phi, -sin theta, cos theta cos phi).
//   The impact vector B runs from the planet to where the incoming asymptote crosses the plane
//   through the planet perpendicular to U; xi and zeta are its components. xi is the offset
//   the orbits' geometry fixes (its size is near the local MOID), zeta the one the timing of
//   the encounter fixes (how early or late the asteroid reaches the orbits' closest point).
//
// Only xi, zeta, theta and b need nothing but U and the planet's velocity; phi needs the
// planet's orbital plane too. An elliptic planetocentric orbit (a capture: energy not above
// 0) has no asymptote: every function here then gives NaN.
#pragma once

#include "core/vec3.hpp"

namespace kalventro {

struct TargetPlane {
  double speed = 0.0;  // |U|, AU/yr
  double theta = 0.0;  // rad, [0, pi]
  double phi = 0.0;    // rad, (-pi, pi]
  double b = 0.0;      // impact parameter |B|, AU
  double xi = 0.0;     // AU
  double zeta = 0.0;   // AU
};

// The speed at infinity |U| (AU/yr) of the planetocentric orbit through position r (AU) with
// velocity w (AU/yr) about a planet of mass parameter gm (AU^3/yr^2): sqrt(2 E) from the
// energy E = w^2 / 2 - gm / |r|. NaN when E <= 0.
double encounter_speed(double gm, const Vec3& r, const Vec3& w);

// The unit vector along U, the incoming asymptote's direction, of the same orbit. With the
// eccentricity vector e = (w x h) / gm - r / |r| and h = r x w, the asymptote's direction is
// (e + (|U| / gm) h x e) / |e|^2: the perifocal (P + sqrt(e^2 - 1) Q) / e written so that it
// needs no division by |h| and holds for a head-on orbit (h = 0: U along e = -r / |r|).
// NaN components when E <= 0.
Vec3 incoming_direction(double gm, const Vec3& r, const Vec3& w);

// U, theta, phi, b, xi and zeta of the orbit through r (AU), w (AU/yr) about gm (AU^3/yr^2),
// with the planet at heliocentric position planet_pos (AU) moving with planet_vel (AU/yr).
// B = (U^ x h) / |U| (h = B x U on the asymptote). All NaN when E <= 0; phi, xi and zeta NaN
// as well when U is parallel to the planet's velocity (the plane then has no zeta axis).
TargetPlane target_plane(double gm, const Vec3& r, const Vec3& w, const Vec3& planet_pos,
                         const Vec3& planet_vel);

// The capture radius b_c (AU): the impact parameter whose hyperbola grazes a planet of radius
// `radius` (AU) and mass parameter gm (AU^3/yr^2) at encounter speed |U| = speed (AU/yr),
// radius sqrt(1 + v_esc^2 / U^2) with v_esc^2 = 2 gm / radius. An asymptote with b < b_c hits
// the planet. NaN for a speed that is not above 0.
double capture_radius(double gm, double radius, double speed);

}  // namespace kalventro
