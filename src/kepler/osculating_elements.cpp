// Osculating elements in degrees from position and velocity (the method's `planorb`).

#include "kepler/osculating_elements.hpp"

#include <cmath>

#include "core/constants.hpp"
#include "kepler/vis_viva.hpp"

namespace kalventro {

Elements osculating_elements_deg(double gm, double m, const Vec3& position, const Vec3& velocity) {
  const double twopi = kTwoPi;
  const double x = position[0];
  const double y = position[1];
  const double z = position[2];
  const double vx = velocity[0];
  const double vy = velocity[1];
  const double vz = velocity[2];

  const double r = norm(position);         // AU
  const double vsq = dot(velocity, velocity);  // (AU/yr)^2

  // Angular momentum per unit mass, AU^2/yr: its direction fixes the orbit plane.
  const double hx = y * vz - z * vy;
  const double hy = z * vx - x * vz;
  const double hz = x * vy - y * vx;
  const double hm = std::sqrt(hx * hx + hy * hy + hz * hz);

  // The ascending node lies along z x h = (-hy, hx, 0).
  double W = std::atan2(hx, -hy);  // rad, -pi..pi
  const double I = std::acos(hz / hm);  // rad, 0..pi; above pi/2 for a clockwise orbit
  if (W < 0.0) W = W + twopi;

  // The body's own mass adds to the Sun's in its two-body problem.
  const double mu = gm + m;  // AU^3/yr^2

  // Eccentricity vector (v x h) / mu - r / |r|: points to the perihelion.
  const double ex = (vy * hz - vz * hy) / mu - x / r;
  const double ey = (vz * hx - vx * hz) / mu - y / r;
  const double ez = (vx * hy - vy * hx) / mu - z / r;
  Elements el;
  el.e = std::sqrt(ex * ex + ey * ey + ez * ez);

  // Argument of perihelion, measured from the node in the orbit plane: the sine component is
  // the height of the perihelion direction divided by sin I, the cosine component its
  // projection on the node line. Undefined for an exactly planar orbit (sin I = 0), which
  // the set-up never produces (inclinations are kept at 0.00001 deg or more).
  double w = std::atan2(ez / std::sin(I), ex * std::cos(W) + ey * std::sin(W));
  if (w < 0.0) w = w + twopi;

  el.a = vis_viva_a(r, vsq, mu);  // negative for an unbound orbit
  el.i = (I / twopi) * 360.0;
  el.node = (W / twopi) * 360.0;
  el.argper = (w / twopi) * 360.0;
  return el;
}

}  // namespace kalventro
