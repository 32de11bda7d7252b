// The kernel the two-body drifts share, for one body, two in pairs and many in lanes: Kepler's
// equation in differences of eccentric anomaly, its Newton phases and bracketing scans, the
// Lagrange coefficients of the f and g move, the near-parabolic route. Each formula is written
// once, so every route does one body's operations in the same order. For kepler_drift.cpp and
// kepler_drift_lanes.cpp only.
#pragma once

#include <cmath>

#include "core/constants.hpp"
#include "core/lanes.hpp"
#include "core/vec3.hpp"
#include "kepler/conic_from_state.hpp"
#include "kepler/kepler_drift.hpp"
#include "kepler/sincos_isa.hpp"
#include "kepler/state_from_conic.hpp"

namespace kalventro::kepler_kernel {

// sin x and cos x by the one-angle routine in use (sincos_one's, without the call around it).
[[gnu::always_inline]] inline void drift_sincos(double x, double& sx, double& cx) {
  const Sleef_double_2 r = sincos_isa::one_in_use(x);
  sx = r.x;
  cx = r.y;
}

// A Newton phase gets this many tested cycles, and one more untested, before the scan.
constexpr int kMaxCycles = 5;
// Size of the last correction of x (rad) at which a Newton phase has converged.
constexpr double kTolerance = 1e-14;
// Steps of one scan pass; the first pass (step two pi / 10) spans (-2 pi, 18 pi], so it
// brackets every root with -2 pi < n dt <= 18 pi.
constexpr int kScanSteps = 100;

// The formulas below are written once, for one body (T = double) and for four in lanes
// (T = Lanes4): every lane then does the operations of one body in the same order.
[[gnu::always_inline]] inline double root(double v) { return std::sqrt(v); }
[[gnu::always_inline]] inline Lanes4 root(Lanes4 v) { return sqrt4(v); }

// The differential Kepler function at x, given sx = sin x and cx = cos x.
template <class T>
[[gnu::always_inline]] inline T kepler_F(T x, T sx, T cx, T es, T ec, T dm) {
  return ((x - ec * sx) + es * (1.0 - cx)) - dm;
}

// The third-order (Halley-like) correction of x at the iterate x, given sx = sin x and
// cx = cos x; fp receives F' there (r1 / a).
template <class T>
[[gnu::always_inline]] inline T newton_correction(T es, T ec, T dm, T x, T sx, T cx, T& fp) {
  const T F = kepler_F(x, sx, cx, es, ec, dm);
  const T F1 = (1.0 - ec * cx) + es * sx;
  fp = F1;
  const T F2 = ec * sx + es * cx;
  const T F3 = ec * cx - es * sx;
  const T d1 = -F / F1;
  const T d2 = -F / (F1 + 0.5 * d1 * F2);
  return -F / (F1 + 0.5 * d2 * F2 + d2 * d2 * F3 / 6.0);
}

// The correction of one Newton cycle at the current x, with sx = sin x and cx = cos x already
// worked out (count is the cycles made so far in this phase). Returns true when the phase is
// over: converged (|correction| <= kTolerance), or out of cycles (kMaxCycles tested ones and one
// more untested).
inline bool newton_update(double es, double ec, double dm, double& x, double cx, double sx,
                          double& fp, int& count, bool& converged) {
  const double d3 = newton_correction(es, ec, dm, x, sx, cx, fp);
  x = x + d3;
  ++count;
  converged = false;
  if (count > kMaxCycles) return true;  // the last cycle is not tested
  converged = std::fabs(d3) <= kTolerance;
  return converged;
}

// One correction cycle of a Newton phase from the current x, as newton_update.
inline bool newton_cycle(double es, double ec, double dm, double& x, double& cx, double& sx,
                         double& fp, int& count, bool& converged) {
  drift_sincos(x, sx, cx);
  return newton_update(es, ec, dm, x, cx, sx, fp, count, converged);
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
  drift_sincos(xl, sx, cx);
  double Fl = kepler_F(xl, sx, cx, es, ec, dm);
  double step_divisor = 1.0;
  for (int j = 0; j < 3; ++j) {
    const double h = h0 / step_divisor;
    step_divisor *= 10.0;
    for (int k = 1;; ++k) {
      x = xl + h;
      if (k > kScanSteps) return false;
      drift_sincos(x, sx, cx);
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
inline void finish_kepler_increment(double es, double ec, double dm, double& x, double& cx,
                                    double& sx, double& fp) {
  if (!scan(es, ec, dm, x, cx, sx)) return;
  if (newton_phase(es, ec, dm, x, cx, sx, fp)) return;
  scan(es, ec, dm, x, cx, sx);
}

// The Lagrange coefficients of the f and g move in terms of the increment x of eccentric
// anomaly, with cx, sx and fp of the last iterate before it.
template <class T>
struct Lagrange {
  T f, g, fdot, gdot;
};
template <class T>
[[gnu::always_inline]] inline Lagrange<T> lagrange(T a, T n, double dt, T x, T cx, T sx, T fp,
                                                   T r) {
  return {(a / r) * (cx - 1.0) + 1.0, (sx - x) / n + dt, -(a * n * sx) / (r * fp),
          (cx - 1.0) / fp + 1.0};
}

// The f and g move of one body once its increment x of eccentric anomaly is known.
inline void apply_fg(double a, double n, double dt, double x, double cx, double sx, double fp,
                     Vec3& X, Vec3& V, double& r) {
  const Lagrange<double> c = lagrange(a, n, dt, x, cx, sx, fp, r);
  for (int k = 0; k < 3; ++k) {
    const double xk = X[k];
    const double vk = V[k];
    X[k] = c.f * xk + c.g * vk;
    V[k] = c.fdot * xk + c.gdot * vk;
  }
  r = norm(X);
}

// Nearly parabolic: the f and g route loses its accuracy; go through the elements.
inline void element_route(double GM, double dt, Vec3& X, Vec3& V, double& r, double& e,
                          double m) {
  const ConicElements conic = conic_from_state(GM, m, 0.0, X, V);
  e = conic.e;
  state_from_conic(GM, m, conic, 0.0 + dt, X, V);
  r = norm(X);
}

// What a body needs for its f and g move: e sin E0, e cos E0 and the mean motion.
template <class T>
struct Anomaly {
  T ec;  // e cos E0
  T es;  // e sin E0
  T n;   // mean motion, rad/yr
};

// Eccentricity and the start of the Kepler solution from the distance r, the product
// rdotv = X . V (AU^2/yr) and the semi-major axis a.
template <class T>
[[gnu::always_inline]] inline Anomaly<T> anomaly(T mu, T a, T r, T rdotv, T& e) {
  Anomaly<T> an;
  an.ec = 1.0 - r / a;
  an.n = root(mu / (a * a * a));
  an.es = rdotv / (a * an.n * a);
  e = root(an.es * an.es + an.ec * an.ec);
  return an;
}

// The start of one body's drift in kepler_drift_pair and kepler_drift_lanes, as in kepler_drift: a
// hyperbolic body is flagged and left alone, a nearly parabolic one goes through the elements. True
// when the body takes the f and g route, with an its start.
inline bool start_drift(double GM, double dt, DriftBody& b, Anomaly<double>& an) {
  b.flag = 0;
  if (b.a < 0.0) {
    b.flag = 1;
    return false;
  }
  an = anomaly(GM + b.m, b.a, b.r, dot(b.X, b.V), b.e);
  if (std::fabs(b.e - 1.0) < kParabolicWindow) {
    element_route(GM, dt, b.X, b.V, b.r, b.e, b.m);
    return false;
  }
  return true;
}

}  // namespace kalventro::kepler_kernel
