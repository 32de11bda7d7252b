// Two-body move of one body along its heliocentric orbit, in differences of eccentric anomaly.
#include "kepler/movrel.hpp"

#include <cmath>

#include "core/constants.hpp"
#include "kepler/elem.hpp"
#include "kepler/ephem1.hpp"
#include "kepler/vis_viva.hpp"

namespace kalventro {

namespace {

// A Newton phase gets this many tested cycles, and one more untested, before the scan.
constexpr int kMaxCycles = 5;
// Size of the last correction of x (rad) at which a Newton phase has converged.
constexpr double kTolerance = 1e-14;
// Steps of one scan pass; the first pass (step two pi / 10) spans (-2 pi, 18 pi], so it
// brackets every root with -2 pi < n dt <= 18 pi.
constexpr int kScanSteps = 100;
// Orbits this close to e = 1 are carried as parabolas through the element set.
constexpr double kParabolicWindow = 1e-6;

// The differential Kepler function at x, given sx = sin x and cx = cos x.
inline double kepler_F(double x, double sx, double cx, double es, double ec, double dm) {
  return ((x - ec * sx) + es * (1.0 - cx)) - dm;
}

// One correction cycle of a Newton phase from the current x: a third-order (Halley-like)
// correction. count is the cycles made so far in this phase. Returns true when the phase is
// over: converged (|correction| <= kTolerance), or out of cycles (kMaxCycles tested ones and
// one more untested).
inline bool newton_cycle(double es, double ec, double dm, double& x, double& cx, double& sx,
                         double& fp, int& count, bool& converged) {
  sx = std::sin(x);
  cx = std::cos(x);
  const double F = kepler_F(x, sx, cx, es, ec, dm);
  const double F1 = (1.0 - ec * cx) + es * sx;
  fp = F1;
  const double F2 = ec * sx + es * cx;
  const double F3 = ec * cx - es * sx;
  const double d1 = -F / F1;
  const double d2 = -F / (F1 + 0.5 * d1 * F2);
  const double d3 = -F / (F1 + 0.5 * d2 * F2 + d2 * d2 * F3 / 6.0);
  x = x + d3;
  ++count;
  converged = false;
  if (count > kMaxCycles) return true;  // the last cycle is not tested
  converged = std::fabs(d3) <= kTolerance;
  return converged;
}

// One Newton phase from the current x. True when it converged.
inline bool newton_phase(double es, double ec, double dm, double& x, double& cx, double& sx,
                         double& fp) {
  int count = 0;
  bool converged = false;
  while (!newton_cycle(es, ec, dm, x, cx, sx, fp, count, converged)) {
  }
  return converged;
}

// Bracketing scan from -2 pi in three passes of steps 2 pi/10, 2 pi/100, 2 pi/1000. Leaves x
// at the first point of the finest grid at or past the root, with sx, cx of that point.
// False when a pass runs out of steps (x is then the last trial point).
inline bool scan(double es, double ec, double dm, double& x, double& cx, double& sx) {
  double xl = -kTwoPi;
  const double h0 = kTwoPi / 10.0;
  sx = std::sin(xl);
  cx = std::cos(xl);
  double Fl = kepler_F(xl, sx, cx, es, ec, dm);
  double step_divisor = 1.0;
  for (int j = 0; j < 3; ++j) {
    const double h = h0 / step_divisor;
    step_divisor *= 10.0;
    for (int k = 1;; ++k) {
      x = xl + h;
      if (k > kScanSteps) return false;
      sx = std::sin(x);
      cx = std::cos(x);
      const double F = kepler_F(x, sx, cx, es, ec, dm);
      if (Fl * F > 0.0) {
        xl = x;
        Fl = F;
      } else {
        break;
      }
    }
  }
  return true;
}

// The rest of the kernel after a first Newton phase that did not settle: bracket the root
// and start again from the bracket; after a second failure the scan's grid point is the
// answer, and fp keeps the last Newton value.
inline void finish_keprel(double es, double ec, double dm, double& x, double& cx, double& sx,
                          double& fp) {
  if (!scan(es, ec, dm, x, cx, sx)) return;
  if (newton_phase(es, ec, dm, x, cx, sx, fp)) return;
  scan(es, ec, dm, x, cx, sx);
}

}  // namespace

void keprel(double es, double ec, double n, double dt, double& x, double& cx, double& sx,
            double& fp) {
  const double dm = n * dt;  // mean anomaly increment, rad
  x = dm;
  if (newton_phase(es, ec, dm, x, cx, sx, fp)) return;
  finish_keprel(es, ec, dm, x, cx, sx, fp);
}

namespace {

// The f and g move of one body once its increment x of eccentric anomaly is known.
inline void apply_fg(double a, double n, double dt, double x, double cx, double sx, double fp,
                     Vec3& X, Vec3& V, double& r) {
  // Lagrange coefficients in terms of the eccentric-anomaly increment x.
  const double f = (a / r) * (cx - 1.0) + 1.0;
  const double g = (sx - x) / n + dt;
  const double fdot = -(a * n * sx) / (r * fp);
  const double gdot = (cx - 1.0) / fp + 1.0;
  for (int c = 0; c < 3; ++c) {
    const double xc = X[c];
    const double vc = V[c];
    X[c] = f * xc + g * vc;
    V[c] = fdot * xc + gdot * vc;
  }
  r = norm(X);
}

// Nearly parabolic: the f and g route loses its accuracy; go through the elements.
inline void element_route(double GM, double dt, Vec3& X, Vec3& V, double& r, double& e,
                          double m) {
  const ConicElements conic = elem(GM, m, 0.0, X, V);
  e = conic.e;
  ephem1(GM, m, conic, 0.0 + dt, X, V);
  r = norm(X);
}

// What a body needs for its f and g move: e sin E0, e cos E0 and the mean motion.
struct Anomaly {
  double ec = 0.0;  // e cos E0
  double es = 0.0;  // e sin E0
  double n = 0.0;   // mean motion, rad/yr
};

// Eccentricity and the start of the Kepler solution from the state and its semi-major axis.
inline Anomaly anomaly(double mu, double a, const Vec3& X, const Vec3& V, double r, double& e) {
  Anomaly an;
  an.ec = 1.0 - r / a;
  an.n = std::sqrt(mu / (a * a * a));
  const double rdotv = dot(X, V);  // AU^2/yr
  an.es = rdotv / (a * an.n * a);
  e = std::sqrt(an.es * an.es + an.ec * an.ec);
  return an;
}

// The start of one body's drift in movrel_pair and movrel_lanes, as in movrel: a hyperbolic
// body is flagged and left alone, a nearly parabolic one goes through the elements. True when
// the body takes the f and g route, with an its start.
inline bool start_drift(double GM, double dt, DriftBody& b, Anomaly& an) {
  b.flag = 0;
  if (b.a < 0.0) {
    b.flag = 1;
    return false;
  }
  an = anomaly(GM + b.m, b.a, b.X, b.V, b.r, b.e);
  if (std::fabs(b.e - 1.0) < kParabolicWindow) {
    element_route(GM, dt, b.X, b.V, b.r, b.e, b.m);
    return false;
  }
  return true;
}

}  // namespace

void movrel(double GM, double dt, Vec3& X, Vec3& V, double& r, double& e, int& flag, double m) {
  const double mu = GM + m;  // AU^3/yr^2
  flag = 0;
  // Semi-major axis (AU) from the energy, with the caller's r.
  const double a = vis_viva_a(r, dot(V, V), mu);
  if (a < 0.0) {
    flag = 1;  // unbound: not propagated here
    return;
  }
  const Anomaly an = anomaly(mu, a, X, V, r, e);
  if (std::fabs(e - 1.0) < kParabolicWindow) {
    element_route(GM, dt, X, V, r, e, m);
    return;
  }
  double x = 0.0;
  double cx = 0.0;
  double sx = 0.0;
  double fp = 0.0;
  keprel(an.es, an.ec, an.n, dt, x, cx, sx, fp);
  apply_fg(a, an.n, dt, x, cx, sx, fp, X, V, r);
}

void movrel_pair(double GM, double dt, DriftBody& b1, DriftBody& b2) {
  DriftBody* body[2] = {&b1, &b2};
  Anomaly an[2];
  bool kepler[2] = {false, false};  // moved by the f and g route
  for (int l = 0; l < 2; ++l) kepler[l] = start_drift(GM, dt, *body[l], an[l]);

  // The Newton phase of both kernels in lockstep: each body runs exactly the cycles it would
  // run alone, and a body that needs the scans finishes alone afterwards.
  double dm[2], x[2], cx[2] = {0.0, 0.0}, sx[2] = {0.0, 0.0}, fp[2] = {0.0, 0.0};
  bool active[2], converged[2] = {false, false};
  int count[2] = {0, 0};
  for (int l = 0; l < 2; ++l) {
    dm[l] = an[l].n * dt;
    x[l] = dm[l];
    active[l] = kepler[l];
  }
  while (active[0] || active[1]) {
    for (int l = 0; l < 2; ++l) {
      if (!active[l]) continue;
      const bool done = newton_cycle(an[l].es, an[l].ec, dm[l], x[l], cx[l], sx[l], fp[l],
                                     count[l], converged[l]);
      if (done) active[l] = false;
    }
  }
  for (int l = 0; l < 2; ++l) {
    if (!kepler[l]) continue;
    if (!converged[l]) finish_keprel(an[l].es, an[l].ec, dm[l], x[l], cx[l], sx[l], fp[l]);
    DriftBody& b = *body[l];
    apply_fg(b.a, an[l].n, dt, x[l], cx[l], sx[l], fp[l], b.X, b.V, b.r);
  }
}

void movrel_lanes(double GM, double dt, DriftBody* const* lanes, int n, long* newton_cycles) {
  // The same three parts as movrel_pair, over up to kMaxLanes bodies at a time.
  for (int first = 0; first < n; first += kMaxLanes) {
    const int count = n - first < kMaxLanes ? n - first : kMaxLanes;
    DriftBody* const* body = lanes + first;
    Anomaly an[kMaxLanes];
    double dm[kMaxLanes], x[kMaxLanes], cx[kMaxLanes], sx[kMaxLanes], fp[kMaxLanes];
    bool converged[kMaxLanes];
    int cycles[kMaxLanes];
    // The lanes still in their Newton phase, in order; a lane leaves the list as soon as its
    // phase is over, so it takes no cycle more than it would alone.
    int active[kMaxLanes];
    int nactive = 0;
    for (int l = 0; l < count; ++l) {
      if (!start_drift(GM, dt, *body[l], an[l])) continue;
      dm[l] = an[l].n * dt;
      x[l] = dm[l];
      cx[l] = sx[l] = fp[l] = 0.0;
      converged[l] = false;
      cycles[l] = 0;
      active[nactive++] = l;
    }
    const int kepler_lanes = nactive;
    int kepler[kMaxLanes];
    for (int m = 0; m < nactive; ++m) kepler[m] = active[m];

    // The Newton phases in lockstep: one cycle of every lane still in its phase per pass.
    while (nactive > 0) {
      int still = 0;
      for (int m = 0; m < nactive; ++m) {
        const int l = active[m];
        const bool done = newton_cycle(an[l].es, an[l].ec, dm[l], x[l], cx[l], sx[l], fp[l],
                                       cycles[l], converged[l]);
        if (!done) active[still++] = l;
      }
      nactive = still;
    }
    for (int m = 0; m < kepler_lanes; ++m) {
      const int l = kepler[m];
      if (!converged[l]) finish_keprel(an[l].es, an[l].ec, dm[l], x[l], cx[l], sx[l], fp[l]);
      if (newton_cycles != nullptr) *newton_cycles += cycles[l];
      DriftBody& b = *body[l];
      apply_fg(b.a, an[l].n, dt, x[l], cx[l], sx[l], fp[l], b.X, b.V, b.r);
    }
  }
}

}  // namespace kalventro
