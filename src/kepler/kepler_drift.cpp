// Two-body move in differences of eccentric anomaly (the method's `movrel`, `keprel`).
#include "kepler/kepler_drift.hpp"

#include <algorithm>
#include <cmath>

#include "core/constants.hpp"
#include "core/lanes.hpp"
#include "kepler/conic_from_state.hpp"
#include "kepler/state_from_conic.hpp"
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

// One correction cycle of a Newton phase from the current x. count is the cycles made so far
// in this phase. Returns true when the phase is over: converged (|correction| <= kTolerance),
// or out of cycles (kMaxCycles tested ones and one more untested).
inline bool newton_cycle(double es, double ec, double dm, double& x, double& cx, double& sx,
                         double& fp, int& count, bool& converged) {
  sx = std::sin(x);
  cx = std::cos(x);
  const double d3 = newton_correction(es, ec, dm, x, sx, cx, fp);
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
inline void finish_kepler_increment(double es, double ec, double dm, double& x, double& cx,
                                    double& sx, double& fp) {
  if (!scan(es, ec, dm, x, cx, sx)) return;
  if (newton_phase(es, ec, dm, x, cx, sx, fp)) return;
  scan(es, ec, dm, x, cx, sx);
}

}  // namespace

void solve_kepler_increment(double es, double ec, double n, double dt, double& x, double& cx,
                            double& sx, double& fp) {
  const double dm = n * dt;  // mean anomaly increment, rad
  x = dm;
  if (newton_phase(es, ec, dm, x, cx, sx, fp)) return;
  finish_kepler_increment(es, ec, dm, x, cx, sx, fp);
}

namespace {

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

}  // namespace

void kepler_drift(double GM, double dt, Vec3& X, Vec3& V, double& r, double& e, int& flag,
                  double m) {
  const double mu = GM + m;  // AU^3/yr^2
  flag = 0;
  // Semi-major axis (AU) from the energy, with the caller's r.
  const double a = vis_viva_a(r, dot(V, V), mu);
  if (a < 0.0) {
    flag = 1;  // unbound: not propagated here
    return;
  }
  const Anomaly<double> an = anomaly(mu, a, r, dot(X, V), e);
  if (std::fabs(e - 1.0) < kParabolicWindow) {
    element_route(GM, dt, X, V, r, e, m);
    return;
  }
  double x = 0.0;
  double cx = 0.0;
  double sx = 0.0;
  double fp = 0.0;
  solve_kepler_increment(an.es, an.ec, an.n, dt, x, cx, sx, fp);
  apply_fg(a, an.n, dt, x, cx, sx, fp, X, V, r);
}

void kepler_drift_pair(double GM, double dt, DriftBody& b1, DriftBody& b2) {
  DriftBody* body[2] = {&b1, &b2};
  Anomaly<double> an[2];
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
    if (!converged[l])
      finish_kepler_increment(an[l].es, an[l].ec, dm[l], x[l], cx[l], sx[l], fp[l]);
    DriftBody& b = *body[l];
    apply_fg(b.a, an[l].n, dt, x[l], cx[l], sx[l], fp[l], b.X, b.V, b.r);
  }
}

void DriftLanes::reserve(int capacity) {
  // Whole groups of four, so that the kernel reads and writes four entries at a time.
  capacity_ = whole_lanes(std::max(capacity, 0));
  for (int c = 0; c < 3; ++c) {
    X[c].assign(capacity_, 0.0);
    V[c].assign(capacity_, 0.0);
  }
  r.assign(capacity_, 1.0);
  a.assign(capacity_, 1.0);
  m.assign(capacity_, 0.0);
  e.assign(capacity_, 0.0);
  flag.assign(capacity_, 0);
}

void DriftLanes::set(int l, const DriftBody& b) {
  for (int c = 0; c < 3; ++c) {
    X[c][l] = b.X[c];
    V[c][l] = b.V[c];
  }
  r[l] = b.r;
  a[l] = b.a;
  m[l] = b.m;
  e[l] = b.e;
  flag[l] = b.flag;
}

DriftBody DriftLanes::get(int l) const {
  return {{X[0][l], X[1][l], X[2][l]}, {V[0][l], V[1][l], V[2][l]}, r[l], a[l], m[l], e[l],
          flag[l]};
}

namespace {

// The drift of bodies first .. first + count - 1 (count <= kMaxLanes) of lanes, in the steps of
// kepler_drift: the start of every body, the Newton phases interleaved, the scans of a body whose
// phase did not settle, the f and g move; four bodies at a time wherever they do the same.
[[gnu::always_inline]] inline void drift_block(double GM, double dt, DriftLanes& lanes, int first,
                                               int count, long* newton_cycles) {
  const int padded = whole_lanes(count);
  // Entries past the last body are set to a circular orbit, so that the groups of four that
  // hold them compute nothing that is not a number. (Field by field: this code may not call
  // code built without AVX while vector registers are in use.)
  for (int l = first + count; l < first + padded; ++l) {
    for (int c = 0; c < 3; ++c) lanes.X[c][l] = lanes.V[c][l] = 0.0;
    lanes.X[0][l] = lanes.V[1][l] = lanes.r[l] = lanes.a[l] = 1.0;
    lanes.m[l] = 0.0;
  }
  double* X[3] = {lanes.X[0].data() + first, lanes.X[1].data() + first, lanes.X[2].data() + first};
  double* V[3] = {lanes.V[0].data() + first, lanes.V[1].data() + first, lanes.V[2].data() + first};
  double* r = lanes.r.data() + first;
  const double* a = lanes.a.data() + first;
  const double* m = lanes.m.data() + first;

  // The start of every body (a hyperbolic one gets numbers that are not used), and the route
  // it takes. Until the f and g move, a body that takes another route holds the iterate of a
  // zero move.
  alignas(32) double ec[kMaxLanes], es[kMaxLanes], n[kMaxLanes], dm[kMaxLanes];
  alignas(32) double x[kMaxLanes], cx[kMaxLanes], sx[kMaxLanes], fp[kMaxLanes];
  bool converged[kMaxLanes];
  int cycles[kMaxLanes];
  bool by_fg[kMaxLanes];
  int kepler[kMaxLanes];
  int kepler_count = 0;
  // The bodies in their Newton phase, packed at the front of the act_ arrays (see below).
  constexpr int kRoom = kMaxLanes + kLaneWidth;
  alignas(32) double act_es[kRoom], act_ec[kRoom], act_dm[kRoom], act_x[kRoom];
  alignas(32) double act_sx[kRoom], act_cx[kRoom], act_fp[kRoom];
  alignas(32) std::int64_t act_settled[kRoom];
  int act_lane[kMaxLanes];
  for (int l0 = 0; l0 < padded; l0 += kLaneWidth) {
    const Lanes4 al = load4(a + l0);
    const Lanes4 rdotv =
        (load4(X[0] + l0) * load4(V[0] + l0) + load4(X[1] + l0) * load4(V[1] + l0)) +
        load4(X[2] + l0) * load4(V[2] + l0);
    Lanes4 e;
    const Anomaly<Lanes4> an = anomaly(splat(GM) + load4(m + l0), al, load4(r + l0), rdotv, e);
    const Lanes4 dml = an.n * dt;  // mean anomaly increment, rad
    store4(ec + l0, an.ec);
    store4(es + l0, an.es);
    store4(n + l0, an.n);
    store4(dm + l0, dml);
    store4(x + l0, splat(0.0));
    store4(sx + l0, splat(0.0));
    store4(cx + l0, splat(1.0));
    store4(fp + l0, splat(1.0));
    // Mostly four bodies that all take the f and g route, with every body before them: they
    // start their Newton phase in place, four at a time.
    const Mask4 fg = (al >= 0.0) & (abs4(e - 1.0) >= kParabolicWindow);
    if (kepler_count == l0 && l0 + kLaneWidth <= count && fg[0] && fg[1] && fg[2] && fg[3]) {
      store4(lanes.e.data() + first + l0, e);
      store4(act_es + l0, an.es);
      store4(act_ec + l0, an.ec);
      store4(act_dm + l0, dml);
      store4(act_x + l0, dml);
      for (int j = 0; j < kLaneWidth; ++j) {
        lanes.flag[first + l0 + j] = 0;
        by_fg[l0 + j] = true;
        act_lane[l0 + j] = kepler[l0 + j] = l0 + j;
      }
      kepler_count += kLaneWidth;
      continue;
    }
    // Else body by body, as kepler_drift: a hyperbolic one is flagged and left alone, a nearly
    // parabolic one goes through the elements, the others are listed for f and g.
    for (int j = 0; j < kLaneWidth; ++j) {
      const int l = l0 + j;
      by_fg[l] = false;
      if (l >= count) continue;
      lanes.flag[first + l] = 0;
      if (a[l] < 0.0) {
        lanes.flag[first + l] = 1;
        continue;
      }
      lanes.e[first + l] = e[j];
      if (std::fabs(e[j] - 1.0) < kParabolicWindow) {
        Vec3 Xl{X[0][l], X[1][l], X[2][l]}, Vl{V[0][l], V[1][l], V[2][l]};
        element_route(GM, dt, Xl, Vl, r[l], lanes.e[first + l], m[l]);
        for (int c = 0; c < 3; ++c) {
          X[c][l] = Xl[c];
          V[c][l] = Vl[c];
        }
        continue;
      }
      by_fg[l] = true;
      const int k = kepler_count++;
      kepler[k] = act_lane[k] = l;
      act_es[k] = es[l];
      act_ec[k] = ec[l];
      act_dm[k] = act_x[k] = dm[l];
    }
  }

  // The Newton phases in lockstep, one cycle of every body still in its phase per pass. The
  // bodies in their phase are kept packed at the front of the act_ arrays; a body leaves as
  // soon as its phase is over, so it takes no cycle more than it would alone. All phases start
  // together, so the pass number is every body's count of cycles.
  int active = kepler_count;
  for (int pass = 1; active > 0; ++pass) {
    const int active_padded = whole_lanes(active);
    // The rest of the last group of four (three entries always, so that this is a few stores
    // and not a call): x = 0 with a mean anomaly increment of 1, a correction of 1 that never
    // counts as settled.
    for (int k = active; k < active + kLaneWidth - 1; ++k) {
      act_es[k] = act_ec[k] = act_x[k] = act_sx[k] = 0.0;
      act_dm[k] = act_cx[k] = 1.0;
    }
    for (int k = 0; k < active; ++k) {
      act_sx[k] = std::sin(act_x[k]);
      act_cx[k] = std::cos(act_x[k]);
    }
    Mask4 any_settled{};
    for (int k = 0; k < active_padded; k += kLaneWidth) {
      const Lanes4 xk = load4(act_x + k);
      Lanes4 fpk;
      const Lanes4 d3 = newton_correction(load4(act_es + k), load4(act_ec + k),
                                          load4(act_dm + k), xk, load4(act_sx + k),
                                          load4(act_cx + k), fpk);
      store4(act_x + k, xk + d3);
      store4(act_fp + k, fpk);
      const Mask4 settled = abs4(d3) <= kTolerance;
      store4(act_settled + k, settled);
      any_settled |= settled;
    }
    // A pass in which no phase ended leaves the act_ arrays as they are.
    if (pass <= kMaxCycles &&
        (any_settled[0] | any_settled[1] | any_settled[2] | any_settled[3]) == 0) {
      continue;
    }
    // Bodies whose phase is over keep its result; the others move up.
    int still = 0;
    for (int k = 0; k < active; ++k) {
      const int l = act_lane[k];
      const bool over = pass > kMaxCycles || act_settled[k] != 0;  // the last cycle is untested
      if (over) {
        x[l] = act_x[k];
        cx[l] = act_cx[k];
        sx[l] = act_sx[k];
        fp[l] = act_fp[k];
        converged[l] = pass <= kMaxCycles && act_settled[k] != 0;
        cycles[l] = pass;
        continue;
      }
      if (still != k) {
        act_lane[still] = l;
        act_es[still] = act_es[k];
        act_ec[still] = act_ec[k];
        act_dm[still] = act_dm[k];
        act_x[still] = act_x[k];
      }
      ++still;
    }
    active = still;
  }
  // A body whose phase did not settle finishes alone.
  for (int k = 0; k < kepler_count; ++k) {
    const int l = kepler[k];
    if (!converged[l]) finish_kepler_increment(es[l], ec[l], dm[l], x[l], cx[l], sx[l], fp[l]);
    if (newton_cycles != nullptr) *newton_cycles += cycles[l];
  }

  // The f and g move, four bodies at a time; only the bodies that take it keep the result.
  for (int l = 0; l < padded; l += kLaneWidth) {
    const Lanes4 rl = load4(r + l);
    const Lagrange<Lanes4> c = lagrange(load4(a + l), load4(n + l), dt, load4(x + l),
                                        load4(cx + l), load4(sx + l), load4(fp + l), rl);
    Lanes4 Xn[3], Vn[3];
    for (int k = 0; k < 3; ++k) {
      const Lanes4 xk = load4(X[k] + l);
      const Lanes4 vk = load4(V[k] + l);
      Xn[k] = c.f * xk + c.g * vk;
      Vn[k] = c.fdot * xk + c.gdot * vk;
    }
    const Lanes4 rn = sqrt4((Xn[0] * Xn[0] + Xn[1] * Xn[1]) + Xn[2] * Xn[2]);
    if (by_fg[l] && by_fg[l + 1] && by_fg[l + 2] && by_fg[l + 3]) {
      for (int k = 0; k < 3; ++k) {
        store4(X[k] + l, Xn[k]);
        store4(V[k] + l, Vn[k]);
      }
      store4(r + l, rn);
      continue;
    }
    for (int j = 0; j < kLaneWidth; ++j) {
      if (!by_fg[l + j]) continue;
      for (int k = 0; k < 3; ++k) {
        X[k][l + j] = Xn[k][j];
        V[k][l + j] = Vn[k][j];
      }
      r[l + j] = rn[j];
    }
  }
}

}  // namespace

KALVENTRO_LANE_CLONES void kepler_drift_lanes(double GM, double dt, DriftLanes& lanes,
                                              long* newton_cycles) {
  for (int first = 0; first < lanes.n; first += kMaxLanes) {
    const int count = lanes.n - first < kMaxLanes ? lanes.n - first : kMaxLanes;
    drift_block(GM, dt, lanes, first, count, newton_cycles);
  }
}

}  // namespace kalventro
