// Minimum Orbit Intersection Distance by a sampled search.
//
// The asteroid orbit is sampled at N equally spaced true anomalies. For each sample point the
// nearest point of the planet orbit is found by a discrete local search over the planet's true
// anomaly with the same angular step: a window of 20 grid points that starts ten steps before
// the planet anomaly whose longitude matches the sample's, and that moves on by 18 steps
// whenever the nearest point found lies on one of its ends. The MOID is the smallest distance
// found over all samples; there is no refinement between grid points, so its accuracy is of
// the order of the grid spacing on the two orbits.

#include "geometry/taba.hpp"

#include <cmath>

namespace kalventro {

namespace {

// Planet grid points in one search window.
constexpr int kWindow = 20;

// Result when no sample qualified, and the starting value of every running minimum (AU).
constexpr double kNoMoid = 99.0;

// jbest value meaning "no new nearest point in this window" (anything but 1 and kWindow).
constexpr int kNoBest = 7;

}  // namespace

double taba(const Records& rec, int N, double d, const PlanetRow& ap, double argper,
            double node, double inc, double e, double a) {
  // Two pi as a ten-digit literal and degrees to radians as a literal a little below pi/180:
  // both are kept as they are so the MOID shown and written is the one users know.
  const double twopi = rec.moid[1];
  const double deg = rec.moid[2];
  const double ep = rec.moid[3];  // planet eccentricity
  const double Np = rec.moid[4];  // planet longitude of the ascending node, rad
  const double Wp = rec.moid[5];  // planet argument of perihelion, rad
  const double Ip = rec.moid[6];  // planet inclination, rad
  const double apl = ap[1];       // planet semi-major axis, AU

  const double h = twopi / N;  // angular step on both orbits, rad

  const double w = argper * deg;
  const double W = node * deg;
  const double i = inc * deg;

  // Radial window: a sample farther from the Sun than the planet's aphelion plus 3d, or nearer
  // than its perihelion minus 3d, cannot come close to the planet orbit and is skipped. A
  // planet point farther than the give-up distance dmax abandons its sample altogether.
  const double rmax = (1.0 + ep) * apl + 3.0 * d;
  const double rmin = (1.0 - ep) * apl - 3.0 * d;
  const double dmax = 50.0 * d;

  // Values that do not change within the call.
  const double cosW = std::cos(W);
  const double sinW = std::sin(W);
  const double cosi = std::cos(i);
  const double sini = std::sin(i);
  const double cosNp = std::cos(Np);
  const double sinNp = std::sin(Np);
  const double cosIp = std::cos(Ip);
  const double sinIp = std::sin(Ip);
  const double slr = a * (1.0 - e * e);      // asteroid semi-latus rectum, AU
  const double slrp = apl * (1.0 - ep * ep);  // planet semi-latus rectum, AU

  // A window shifts only while the nearest point keeps lying on its edge, i.e. while the
  // distance keeps decreasing (or stays equal) along the planet orbit; a genuine search
  // therefore ends within one turn, N / 18 shifts. Only exact ties all around the orbit (a
  // sample so close to the normal axis of a circular planet orbit that every distance rounds
  // to the same value) could shift forever; the search is stopped after a little more than
  // one turn, by which point every planet grid point has been seen.
  const int max_shifts = N / (kWindow - 2) + 2;

  double moid = kNoMoid;
  double f = twopi - w - h;  // asteroid true anomaly, rad
  for (int n = 1; n <= N; ++n) {
    // The first sample lies at argument of latitude w + f = two pi: the ascending node.
    f = f + h;
    const double r = slr / (1.0 + e * std::cos(f));
    if (r > rmax || r < rmin) continue;

    const double u = w + f;
    const double cosu = std::cos(u);
    const double sinu = std::sin(u);
    const double x = r * (cosu * cosW - cosi * sinu * sinW);
    const double y = r * (cosu * sinW + cosi * sinu * cosW);
    const double z = r * sinu * sini;

    // Longitude of the sample in the reference plane. At x = y = 0 it is not a number, and so
    // is every distance below: the sample then leaves the MOID unchanged.
    double L = std::acos(x / std::sqrt(x * x + y * y));
    if (y < 0.0) L = twopi - L;

    // L - Np - Wp is the planet anomaly whose longitude would equal L if the planet orbit lay
    // in the reference plane; the window starts ten steps before it.
    double g = L - Np - Wp - 10.0 * h;
    if (g < 0.0) g = g + twopi;

    // best is kept across the windows of one sample: a shifted window records only points at
    // least as near as the best so far.
    double best = kNoMoid;
    bool abandoned = false;
    int shifts = 0;
    for (;;) {
      int jbest = kNoBest;
      for (int j = 1; j <= kWindow; ++j) {
        g = g + h;
        const double rp = slrp / (1.0 + ep * std::cos(g));
        const double up = g + Wp;
        const double cosup = std::cos(up);
        const double sinup = std::sin(up);
        const double xp = rp * (cosup * cosNp - cosIp * sinup * sinNp);
        const double yp = rp * (cosup * sinNp + cosIp * sinup * cosNp);
        const double zp = rp * sinup * sinIp;
        const double D =
            std::sqrt((x - xp) * (x - xp) + (y - yp) * (y - yp) + (z - zp) * (z - zp));
        if (D > dmax) {
          abandoned = true;
          break;
        }
        if (D <= best) {  // ties go to the later point
          best = D;
          jbest = j;
        }
      }
      if (abandoned) break;
      // g now holds the anomaly of the window's last point.
      if (jbest == kWindow) {
        // Nearest on the last point: the next window starts at the old 19th point.
        g = g - 2.0 * h;
      } else if (jbest == 1) {
        // Nearest on the first point: the next window ends at the old 2nd point.
        g = g - 38.0 * h;
      } else {
        break;
      }
      if (++shifts > max_shifts) break;
    }
    if (abandoned) continue;

    if (best <= moid) moid = best;
  }
  return moid;
}

}  // namespace kalventro
