// Minimum Orbit Intersection Distance by a sampled search (the method's `taba`).
//
// The asteroid orbit is sampled at N equally spaced true anomalies. For each sample point the
// nearest point of the planet orbit is found by a discrete local search over the planet's true
// anomaly with the same angular step: a window of 20 grid points that starts ten steps before
// the planet anomaly whose longitude matches the sample's, and that moves on by 18 steps
// whenever the nearest point found lies on one of its ends. The MOID is the smallest distance
// found over all samples; there is no refinement between grid points, so its accuracy is of
// the order of the grid spacing on the two orbits.

#include "geometry/moid.hpp"

#include <array>
#include <cmath>
#include <numbers>

#include "core/constants.hpp"
#include "core/planets.hpp"

namespace kalventro {

namespace {

// Planet grid points in one search window.
constexpr int kWindow = 20;

// Result when no sample qualified, and the starting value of every running minimum (AU).
constexpr double kNoMoid = 99.0;

// jbest value meaning "no new nearest point in this window" (anything but 1 and kWindow).
constexpr int kNoBest = 7;

// What the search of one sample returns when the sample was abandoned (no distance is
// negative).
constexpr double kAbandoned = -1.0;

// A stand-in for the angle of the direction (c, s) on [0, 2 pi): it grows from 0 to 4 as the
// angle does, a quarter turn per unit, so two directions compare as their angles do without an
// inverse cosine. Only its order is used.
inline double pseudo_angle(double c, double s) {
  if (s >= 0.0) return c >= 0.0 ? s / (c + s) : 1.0 - c / (s - c);
  return c < 0.0 ? 2.0 - s / (-c - s) : 3.0 + c / (c - s);
}

// Everything about the two orbits that stays the same within one search: the planet orbit's
// frame, the asteroid orbit's, the grid step and its rotation table, the radial window.
struct SearchFrame {
  double twopi;  // the ten-digit two pi, rad
  double h;      // angular step on both orbits, rad
  // Planet orbit: eccentricity, semi-latus rectum (AU), cosines and sines of its node, argument
  // of perihelion and inclination.
  double ep, slrp, cosNp, sinNp, cosWp, sinWp, cosIp, sinIp;
  // Asteroid orbit: eccentricity, semi-latus rectum (AU), the same cosines and sines.
  double e, slr, cosW, sinW, cosw, sinw, cosi, sini;
  double w;  // asteroid argument of perihelion, rad
  // Radial window: a sample farther from the Sun than the planet's aphelion plus 3d, or nearer
  // than its perihelion minus 3d, cannot come close to the planet orbit and is skipped. A
  // planet point farther than the give-up distance dmax abandons its sample altogether.
  double rmin, rmax, dmax;
  // Cosines and sines of the steps within a window.
  std::array<double, kWindow> cos_kh, sin_kh;
  // A sample of longitude L starts its search at planet anomaly L - Np - Wp - 9 h, less the
  // shortfall of the ten-digit two pi from a true turn for each time that constant is used to
  // bring an angle into range (none, one or two times): the cosines and sines of what is taken
  // off L in each case.
  std::array<double, 3> cos_back, sin_back;
  // A window start L - Np - Wp - 10 h below zero gets twopi added: for a longitude L in
  // [0, 2 pi) that is when L lies below Np + Wp + 10 h.
  double start_limit, limit_pseudo;
  // A window shifts only while the nearest point keeps lying on its edge, i.e. while the
  // distance keeps decreasing (or stays equal) along the planet orbit; a genuine search
  // therefore ends within one turn, N / 18 shifts. Only exact ties all around the orbit (a
  // sample so close to the normal axis of a circular planet orbit that every distance rounds
  // to the same value) could shift forever; the search is stopped after a little more than
  // one turn, by which point every planet grid point has been seen.
  int max_shifts;

  // Whether a longitude L (given by its cosine and sine) lies before the window-start limit.
  bool before_window_start(double cosL, double sinL) const {
    if (start_limit <= 0.0) return false;
    if (start_limit >= twopi) return true;
    return pseudo_angle(cosL, sinL) < limit_pseudo;
  }
};

[[gnu::always_inline]] inline SearchFrame set_up(const MoidOrbit& planet, const Elements& ast,
                                                 int N, double d) {
  SearchFrame f;
  f.twopi = kTwoPiTenDigits;
  const double deg = kMoidDegree;
  f.ep = planet.e;
  const double Np = planet.node;
  const double Wp = planet.argper;
  const double Ip = planet.i;
  const double apl = planet.a;

  f.h = f.twopi / N;
  const double h = f.h;

  f.w = ast.argper * deg;
  const double W = ast.node * deg;
  const double i = ast.i * deg;
  f.e = ast.e;

  f.rmax = (1.0 + f.ep) * apl + 3.0 * d;
  f.rmin = (1.0 - f.ep) * apl - 3.0 * d;
  f.dmax = 50.0 * d;

  f.cosW = std::cos(W);
  f.sinW = std::sin(W);
  f.cosi = std::cos(i);
  f.sini = std::sin(i);
  f.cosNp = std::cos(Np);
  f.sinNp = std::sin(Np);
  f.cosIp = std::cos(Ip);
  f.sinIp = std::sin(Ip);
  f.cosWp = std::cos(Wp);
  f.sinWp = std::sin(Wp);
  f.slr = ast.a * (1.0 - ast.e * ast.e);   // asteroid semi-latus rectum, AU
  f.slrp = apl * (1.0 - f.ep * f.ep);      // planet semi-latus rectum, AU

  for (int k = 0; k < kWindow; ++k) {
    f.cos_kh[k] = std::cos(k * h);
    f.sin_kh[k] = std::sin(k * h);
  }
  f.max_shifts = N / (kWindow - 2) + 2;
  f.cosw = std::cos(f.w);
  f.sinw = std::sin(f.w);

  const double shortfall = 2.0 * std::numbers::pi - f.twopi;  // rad
  for (int t = 0; t < 3; ++t) {
    const double back = Np + Wp + 9.0 * h + t * shortfall;
    f.cos_back[t] = std::cos(back);
    f.sin_back[t] = std::sin(back);
  }
  f.start_limit = Np + Wp + 10.0 * h;
  f.limit_pseudo = pseudo_angle(std::cos(f.start_limit), std::sin(f.start_limit));
  return f;
}

// One window of the planet orbit: the distances from the sample (x, y, z) to its 20 points,
// which lie at g1 + (j - 1) h, j = 1..20 (cosines and sines from those of g1 by one rotation
// each, by the table of k h). The 20 distances are independent of one another.
[[gnu::always_inline]] inline void window_distances(const SearchFrame& f, double x, double y,
                                                    double z, double cg1, double sg1,
                                                    std::array<double, kWindow>& dist) {
  for (int k = 0; k < kWindow; ++k) {
    const double cg = cg1 * f.cos_kh[k] - sg1 * f.sin_kh[k];
    const double sg = sg1 * f.cos_kh[k] + cg1 * f.sin_kh[k];
    const double rp = f.slrp / (1.0 + f.ep * cg);
    // up = g + Wp
    const double cosup = cg * f.cosWp - sg * f.sinWp;
    const double sinup = sg * f.cosWp + cg * f.sinWp;
    const double xp = rp * (cosup * f.cosNp - f.cosIp * sinup * f.sinNp);
    const double yp = rp * (cosup * f.sinNp + f.cosIp * sinup * f.cosNp);
    const double zp = rp * sinup * f.sinIp;
    dist[k] = std::sqrt((x - xp) * (x - xp) + (y - yp) * (y - yp) + (z - zp) * (z - zp));
  }
}

// The nearest planet grid point to the sample at (x, y, z) (AU), by the window scan; a negative
// value when a window point lies beyond the give-up distance and the sample is abandoned.
[[gnu::always_inline]] inline double nearest_on_planet(const SearchFrame& f, double x, double y,
                                                       double z) {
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
  if (f.before_window_start(cosL, sinL)) ++turns;
  double cg1 = cosL * f.cos_back[turns] + sinL * f.sin_back[turns];
  double sg1 = sinL * f.cos_back[turns] - cosL * f.sin_back[turns];

  // best is kept across the windows of one sample: a shifted window records only points at
  // least as near as the best so far.
  double best = kNoMoid;
  int shifts = 0;
  for (;;) {
    // All 20 distances are worked out first, then scanned in order as the search does.
    std::array<double, kWindow> dist;
    window_distances(f, x, y, z, cg1, sg1, dist);
    int jbest = kNoBest;
    for (int j = 1; j <= kWindow; ++j) {
      const double D = dist[j - 1];
      if (D > f.dmax) return kAbandoned;
      if (D <= best) {  // ties go to the later point
        best = D;
        jbest = j;
      }
    }
    const double c18 = f.cos_kh[kWindow - 2];
    const double s18 = f.sin_kh[kWindow - 2];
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
    if (++shifts > f.max_shifts) break;
  }
  return best;
}

}  // namespace

MoidOrbit planet_moid_orbit(int planet) {
  // The MOID works on the table orbit of the planet, with its own degree factor.
  const Planet& p = kPlanets[planet];
  return {p.a, p.e, p.node * kMoidDegree, p.argper * kMoidDegree, p.i * kMoidDegree};
}

// Compiled also for the wider vector units where the processor has them: the window's 20
// distances are independent and are worked out several at a time; each is the same sequence of
// correctly rounded operations on any of them, so the MOID does not depend on which runs.
// Elsewhere than x86-64 with GCC there is one version, the plain one.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define KALVENTRO_MOID_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
#else
#define KALVENTRO_MOID_CLONES
#endif
KALVENTRO_MOID_CLONES
double sampled_moid(const MoidOrbit& planet, const Elements& asteroid, int N, double d) {
  const SearchFrame f = set_up(planet, asteroid, N, d);
  const double h = f.h;

  double moid = kNoMoid;
  double anomaly = f.twopi - f.w - h;  // asteroid true anomaly, rad
  double cosf0 = 0.0;  // cosine and sine of the first anomaly of the current block
  double sinf0 = 0.0;
  for (int n = 1; n <= N; ++n) {
    // The first sample lies at argument of latitude w + f = two pi: the ascending node.
    anomaly = anomaly + h;
    // Samples come in blocks of 20: a sine and a cosine at the first of a block, one rotation
    // by the table of k h for each of the others.
    const int b = (n - 1) % kWindow;
    if (b == 0) {
      cosf0 = std::cos(anomaly);
      sinf0 = std::sin(anomaly);
    }
    const double cosf = cosf0 * f.cos_kh[b] - sinf0 * f.sin_kh[b];
    const double sinf = sinf0 * f.cos_kh[b] + cosf0 * f.sin_kh[b];
    const double r = f.slr / (1.0 + f.e * cosf);
    if (r > f.rmax || r < f.rmin) continue;

    // u = w + f
    const double cosu = cosf * f.cosw - sinf * f.sinw;
    const double sinu = sinf * f.cosw + cosf * f.sinw;
    const double x = r * (cosu * f.cosW - f.cosi * sinu * f.sinW);
    const double y = r * (cosu * f.sinW + f.cosi * sinu * f.cosW);
    const double z = r * sinu * f.sini;

    const double best = nearest_on_planet(f, x, y, z);
    if (best == kAbandoned) continue;
    if (best <= moid) moid = best;
  }
  return moid;
}

}  // namespace kalventro
