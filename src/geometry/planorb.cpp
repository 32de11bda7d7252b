// Osculating heliocentric elements of one body from its position and velocity.

#include "geometry/planorb.hpp"

#include <cmath>

namespace kalventro {

void planorb(const SlotVec3& pos, const SlotVec3& vel, int k, double& inc, double twopi,
             double gm, const SlotReal& pmass, double& node, double& argper, double& e,
             double& a) {
  const double x = pos[k][0];
  const double y = pos[k][1];
  const double z = pos[k][2];
  const double vx = vel[k][0];
  const double vy = vel[k][1];
  const double vz = vel[k][2];

  const double r = std::sqrt(x * x + y * y + z * z);  // AU
  const double vsq = vx * vx + vy * vy + vz * vz;     // (AU/yr)^2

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
  const double mu = gm + pmass[k];  // AU^3/yr^2

  // Eccentricity vector (v x h) / mu - r / |r|: points to the perihelion.
  const double ex = (vy * hz - vz * hy) / mu - x / r;
  const double ey = (vz * hx - vx * hz) / mu - y / r;
  const double ez = (vx * hy - vy * hx) / mu - z / r;
  e = std::sqrt(ex * ex + ey * ey + ez * ez);

  // Argument of perihelion, measured from the node in the orbit plane: the sine component is
  // the height of the perihelion direction divided by sin I, the cosine component its
  // projection on the node line. Undefined for an exactly planar orbit (sin I = 0), which
  // the set-up never produces (inclinations are kept at 0.00001 deg or more).
  double w = std::atan2(ez / std::sin(I), ex * std::cos(W) + ey * std::sin(W));
  if (w < 0.0) w = w + twopi;

  // Vis-viva; negative for an unbound orbit.
  a = 1.0 / (2.0 / r - vsq / mu);

  inc = (I / twopi) * 360.0;
  node = (W / twopi) * 360.0;
  argper = (w / twopi) * 360.0;
}

}  // namespace kalventro
