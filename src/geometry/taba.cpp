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

#include <array>
#include <cmath>
#include <numbers>

namespace kalventro {

namespace {

// Planet grid points in one search window.
constexpr int kWindow = 20;

// Result when no sample qualified, and the starting value of every running minimum (AU).
constexpr double kNoMoid = 99.0;

// jbest value meaning "no new nearest point in this window" (anything but 1 and kWindow).
constexpr int kNoBest = 7;

// A stand-in for the angle of the direction (c, s) on [0, 2 pi): it grows from 0 to 4 as the
// angle does, a quarter turn per unit, so two directions compare as their angles do without an
// inverse cosine. Only its order is used.
inline double pseudo_angle(double c, double s) {
  if (s >= 0.0) return c >= 0.0 ? s / (c + s) : 1.0 - c / (s - c);
  return c < 0.0 ? 2.0 - s / (-c - s) : 3.0 + c / (c - s);
}

}  // namespace

// Compiled also for the wider vector units where the processor has them: the window's 20
// distances are independent and are worked out several at a time; each is the same sequence of
// correctly rounded operations on any of them, so the MOID does not depend on which runs.
__attribute__((target_clones("avx512f", "avx2", "default")))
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
  const double cosWp = std::cos(Wp);
  const double sinWp = std::sin(Wp);
  const double slr = a * (1.0 - e * e);      // asteroid semi-latus rectum, AU
  const double slrp = apl * (1.0 - ep * ep);  // planet semi-latus rectum, AU

  // Cosines and sines of the steps within a window.
  std::array<double, kWindow> cos_kh;
  std::array<double, kWindow> sin_kh;
  for (int k = 0; k < kWindow; ++k) {
    cos_kh[k] = std::cos(k * h);
    sin_kh[k] = std::sin(k * h);
  }

  // A window shifts only while the nearest point keeps lying on its edge, i.e. while the
  // distance keeps decreasing (or stays equal) along the planet orbit; a genuine search
  // therefore ends within one turn, N / 18 shifts. Only exact ties all around the orbit (a
  // sample so close to the normal axis of a circular planet orbit that every distance rounds
  // to the same value) could shift forever; the search is stopped after a little more than
  // one turn, by which point every planet grid point has been seen.
  const int max_shifts = N / (kWindow - 2) + 2;

  const double cosw = std::cos(w);
  const double sinw = std::sin(w);

  // A sample of longitude L starts its search at planet anomaly L - Np - Wp - 9 h, less the
  // shortfall of the ten-digit two pi from a true turn for each time that constant is used to
  // bring an angle into range (none, one or two times): the cosines and sines of what is
  // taken off L in each case.
  const double shortfall = 2.0 * std::numbers::pi - twopi;  // rad
  std::array<double, 3> cos_back;
  std::array<double, 3> sin_back;
  for (int t = 0; t < 3; ++t) {
    const double back = Np + Wp + 9.0 * h + t * shortfall;
    cos_back[t] = std::cos(back);
    sin_back[t] = std::sin(back);
  }
  // A window start L - Np - Wp - 10 h below zero gets twopi added: for a longitude L in
  // [0, 2 pi) that is when L lies below Np + Wp + 10 h.
  const double start_limit = Np + Wp + 10.0 * h;
  const double limit_pseudo = pseudo_angle(std::cos(start_limit), std::sin(start_limit));
  auto before_window_start = [&](double cosL, double sinL) {
    if (start_limit <= 0.0) return false;
    if (start_limit >= twopi) return true;
    return pseudo_angle(cosL, sinL) < limit_pseudo;
  };

  double moid = kNoMoid;
  double f = twopi - w - h;  // asteroid true anomaly, rad
  double cosf0 = 0.0;        // cosine and sine of the first anomaly of the current block
  double sinf0 = 0.0;
  for (int n = 1; n <= N; ++n) {
    // The first sample lies at argument of latitude w + f = two pi: the ascending node.
    f = f + h;
    // Samples come in blocks of 20: a sine and a cosine at the first of a block, one rotation
    // by the table of k h for each of the others.
    const int b = (n - 1) % kWindow;
    if (b == 0) {
      cosf0 = std::cos(f);
      sinf0 = std::sin(f);
    }
    const double cosf = cosf0 * cos_kh[b] - sinf0 * sin_kh[b];
    const double sinf = sinf0 * cos_kh[b] + cosf0 * sin_kh[b];
    const double r = slr / (1.0 + e * cosf);
    if (r > rmax || r < rmin) continue;

    // u = w + f
    const double cosu = cosf * cosw - sinf * sinw;
    const double sinu = sinf * cosw + cosf * sinw;
    const double x = r * (cosu * cosW - cosi * sinu * sinW);
    const double y = r * (cosu * sinW + cosi * sinu * cosW);
    const double z = r * sinu * sini;

    // The search over the planet orbit starts at anomaly g1 = L - Np - Wp - 9 h, where L is the
    // longitude of the sample in the reference plane: L - Np - Wp is the planet anomaly whose
    // longitude would equal L if the planet orbit lay in that plane, and the window's 20 points
    // start ten steps before it. The angles are carried as a cosine and a sine: those of L are
    // x / rho and y / rho, and those of g1 follow by one rotation, with no inverse cosine and no
    // sine per window. The turns the search adds to its angles are the ten-digit two pi, not a
    // true turn: a longitude in the lower half plane is twopi minus its arc cosine, and a window
    // start below zero gets twopi added; the rotation keeps the small offset each of those makes.
    // At x = y = 0 the sample has no longitude: its cosine and sine are not numbers, and so is
    // every distance below; the sample then leaves the MOID unchanged.
    const double rho = std::sqrt(x * x + y * y);
    const double cosL = x / rho;
    const double sinL = y / rho;
    int turns = y < 0.0 ? 1 : 0;
    if (before_window_start(cosL, sinL)) ++turns;
    double cg1 = cosL * cos_back[turns] + sinL * sin_back[turns];
    double sg1 = sinL * cos_back[turns] - cosL * sin_back[turns];

    // best is kept across the windows of one sample: a shifted window records only points at
    // least as near as the best so far.
    double best = kNoMoid;
    bool abandoned = false;
    int shifts = 0;
    for (;;) {
      // The window's points lie at g1 + (j - 1) h, j = 1..20: their cosines and sines come from
      // those of g1 by one rotation each (by the table of k h). All 20 distances are worked out
      // first, independently of one another, then scanned in order as the search does.
      std::array<double, kWindow> dist;
      for (int k = 0; k < kWindow; ++k) {
        const double cg = cg1 * cos_kh[k] - sg1 * sin_kh[k];
        const double sg = sg1 * cos_kh[k] + cg1 * sin_kh[k];
        const double rp = slrp / (1.0 + ep * cg);
        // up = g + Wp
        const double cosup = cg * cosWp - sg * sinWp;
        const double sinup = sg * cosWp + cg * sinWp;
        const double xp = rp * (cosup * cosNp - cosIp * sinup * sinNp);
        const double yp = rp * (cosup * sinNp + cosIp * sinup * cosNp);
        const double zp = rp * sinup * sinIp;
        dist[k] = std::sqrt((x - xp) * (x - xp) + (y - yp) * (y - yp) + (z - zp) * (z - zp));
      }
      int jbest = kNoBest;
      for (int j = 1; j <= kWindow; ++j) {
        const double D = dist[j - 1];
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
      const double c18 = cos_kh[kWindow - 2];
      const double s18 = sin_kh[kWindow - 2];
      const double c1 = cg1;
      const double s1 = sg1;
      if (jbest == kWindow) {
        // Nearest on the last point: the next window starts at the old 19th point, 18 steps on.
        cg1 = c1 * c18 - s1 * s18;
        sg1 = s1 * c18 + c1 * s18;
      } else if (jbest == 1) {
        // Nearest on the first point: the next window ends at the old 2nd point, 18 steps back.
        cg1 = c1 * c18 + s1 * s18;
        sg1 = s1 * c18 - c1 * s18;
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
