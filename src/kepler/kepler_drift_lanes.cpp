// Two-body drift of many bodies in lanes, with the same bits as one kepler_drift call each.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "kepler/kepler_drift.hpp"
#include "kepler/kepler_kernel.hpp"
#include "kepler/sincos.hpp"

namespace kalventro {

using namespace kepler_kernel;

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

// The bodies first .. first + count - 1 (count <= kMaxLanes) of lanes as the block sees them:
// count rounded up to whole groups of four, and where each field starts.
struct BlockView {
  int count;
  int padded;
  double* X[3];
  double* V[3];
  double* r;
  const double* a;
  const double* m;
  double* e;
  int* flag;
};

// What one block works out on the way, on the stack: the start of every body's Kepler solution
// and its result, the route each takes, and the bodies still in their Newton phase, packed at
// the front of the act_ arrays (kRoom leaves space for the group of four the last one is in).
struct BlockWork {
  static constexpr int kRoom = kMaxLanes + kLaneWidth;
  alignas(32) double ec[kMaxLanes], es[kMaxLanes], n[kMaxLanes], dm[kMaxLanes];
  alignas(32) double x[kMaxLanes], cx[kMaxLanes], sx[kMaxLanes], fp[kMaxLanes];
  bool converged[kMaxLanes];
  bool by_fg[kMaxLanes];  // the body takes the f and g route
  int kepler[kMaxLanes];  // the bodies that do, in order
  int kepler_count = 0;
  alignas(32) double act_es[kRoom], act_ec[kRoom], act_dm[kRoom], act_x[kRoom];
  alignas(32) double act_sx[kRoom], act_cx[kRoom], act_fp[kRoom];
  alignas(32) std::int64_t act_settled[kRoom];
  int act_lane[kMaxLanes];
};

// First step: the start of every body (a hyperbolic one gets numbers that are not used), and
// the route it takes. Until the f and g move, a body that takes another route holds the
// iterate of a zero move. A hyperbolic body is flagged and a nearly parabolic one moved through
// the elements here, as kepler_drift does; the others are listed for their Newton phase.
[[gnu::always_inline]] inline void start_block(double GM, double dt, const BlockView& v,
                                               BlockWork& w) {
  for (int l0 = 0; l0 < v.padded; l0 += kLaneWidth) {
    const Lanes4 al = load4(v.a + l0);
    const Lanes4 rdotv = (load4(v.X[0] + l0) * load4(v.V[0] + l0) +
                          load4(v.X[1] + l0) * load4(v.V[1] + l0)) +
                         load4(v.X[2] + l0) * load4(v.V[2] + l0);
    Lanes4 e;
    const Anomaly<Lanes4> an =
        anomaly(splat(GM) + load4(v.m + l0), al, load4(v.r + l0), rdotv, e);
    const Lanes4 dml = an.n * dt;  // mean anomaly increment, rad
    store4(w.ec + l0, an.ec);
    store4(w.es + l0, an.es);
    store4(w.n + l0, an.n);
    store4(w.dm + l0, dml);
    store4(w.x + l0, splat(0.0));
    store4(w.sx + l0, splat(0.0));
    store4(w.cx + l0, splat(1.0));
    store4(w.fp + l0, splat(1.0));
    // Mostly four bodies that all take the f and g route, with every body before them: they
    // start their Newton phase in place, four at a time.
    const Mask4 fg = (al >= 0.0) & (abs4(e - 1.0) >= kParabolicWindow);
    if (w.kepler_count == l0 && l0 + kLaneWidth <= v.count && fg[0] && fg[1] && fg[2] && fg[3]) {
      store4(v.e + l0, e);
      store4(w.act_es + l0, an.es);
      store4(w.act_ec + l0, an.ec);
      store4(w.act_dm + l0, dml);
      store4(w.act_x + l0, dml);
      for (int j = 0; j < kLaneWidth; ++j) {
        v.flag[l0 + j] = 0;
        w.by_fg[l0 + j] = true;
        w.act_lane[l0 + j] = w.kepler[l0 + j] = l0 + j;
      }
      w.kepler_count += kLaneWidth;
      continue;
    }
    // Else body by body, as kepler_drift.
    for (int j = 0; j < kLaneWidth; ++j) {
      const int l = l0 + j;
      w.by_fg[l] = false;
      if (l >= v.count) continue;
      v.flag[l] = 0;
      if (v.a[l] < 0.0) {
        v.flag[l] = 1;
        continue;
      }
      v.e[l] = e[j];
      if (std::fabs(e[j] - 1.0) < kParabolicWindow) {
        Vec3 Xl{v.X[0][l], v.X[1][l], v.X[2][l]}, Vl{v.V[0][l], v.V[1][l], v.V[2][l]};
        element_route(GM, dt, Xl, Vl, v.r[l], v.e[l], v.m[l]);
        for (int c = 0; c < 3; ++c) {
          v.X[c][l] = Xl[c];
          v.V[c][l] = Vl[c];
        }
        continue;
      }
      w.by_fg[l] = true;
      const int k = w.kepler_count++;
      w.kepler[k] = w.act_lane[k] = l;
      w.act_es[k] = w.es[l];
      w.act_ec[k] = w.ec[l];
      w.act_dm[k] = w.act_x[k] = w.dm[l];
    }
  }
}

// Second step: the Newton phases in lockstep, one cycle of every body still in its phase per
// pass. The bodies in their phase are kept packed at the front of the act_ arrays; a body
// leaves as soon as its phase is over, so it takes no cycle more than it would alone. All
// phases start together, so the pass number is every body's count of cycles. A body whose
// phase did not settle then finishes alone, with the scans.
[[gnu::always_inline]] inline void solve_block(BlockWork& w) {
  int active = w.kepler_count;
  for (int pass = 1; active > 0; ++pass) {
    const int active_padded = whole_lanes(active);
    // The rest of the last group of four (three entries always, so that this is a few stores
    // and not a call): x = 0 with a mean anomaly increment of 1, a correction of 1 that never
    // counts as settled.
    for (int k = active; k < active + kLaneWidth - 1; ++k) {
      w.act_es[k] = w.act_ec[k] = w.act_x[k] = w.act_sx[k] = 0.0;
      w.act_dm[k] = w.act_cx[k] = 1.0;
    }
    sincos_lanes(w.act_x, w.act_sx, w.act_cx, active);
    Mask4 any_settled{};
    for (int k = 0; k < active_padded; k += kLaneWidth) {
      const Lanes4 xk = load4(w.act_x + k);
      Lanes4 fpk;
      const Lanes4 d3 = newton_correction(load4(w.act_es + k), load4(w.act_ec + k),
                                          load4(w.act_dm + k), xk, load4(w.act_sx + k),
                                          load4(w.act_cx + k), fpk);
      store4(w.act_x + k, xk + d3);
      store4(w.act_fp + k, fpk);
      const Mask4 settled = abs4(d3) <= kTolerance;
      store4(w.act_settled + k, settled);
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
      const int l = w.act_lane[k];
      const bool over = pass > kMaxCycles || w.act_settled[k] != 0;  // the last is untested
      if (over) {
        w.x[l] = w.act_x[k];
        w.cx[l] = w.act_cx[k];
        w.sx[l] = w.act_sx[k];
        w.fp[l] = w.act_fp[k];
        w.converged[l] = pass <= kMaxCycles && w.act_settled[k] != 0;
        continue;
      }
      if (still != k) {
        w.act_lane[still] = l;
        w.act_es[still] = w.act_es[k];
        w.act_ec[still] = w.act_ec[k];
        w.act_dm[still] = w.act_dm[k];
        w.act_x[still] = w.act_x[k];
      }
      ++still;
    }
    active = still;
  }
  for (int k = 0; k < w.kepler_count; ++k) {
    const int l = w.kepler[k];
    if (!w.converged[l]) {
      finish_kepler_increment(w.es[l], w.ec[l], w.dm[l], w.x[l], w.cx[l], w.sx[l], w.fp[l]);
    }
  }
}

// Third step: the f and g move, four bodies at a time; only the bodies that take it keep the
// result.
[[gnu::always_inline]] inline void move_block(double dt, const BlockView& v, const BlockWork& w) {
  for (int l = 0; l < v.padded; l += kLaneWidth) {
    const Lanes4 rl = load4(v.r + l);
    const Lagrange<Lanes4> c = lagrange(load4(v.a + l), load4(w.n + l), dt, load4(w.x + l),
                                        load4(w.cx + l), load4(w.sx + l), load4(w.fp + l), rl);
    Lanes4 Xn[3], Vn[3];
    for (int k = 0; k < 3; ++k) {
      const Lanes4 xk = load4(v.X[k] + l);
      const Lanes4 vk = load4(v.V[k] + l);
      Xn[k] = c.f * xk + c.g * vk;
      Vn[k] = c.fdot * xk + c.gdot * vk;
    }
    const Lanes4 rn = sqrt4((Xn[0] * Xn[0] + Xn[1] * Xn[1]) + Xn[2] * Xn[2]);
    if (w.by_fg[l] && w.by_fg[l + 1] && w.by_fg[l + 2] && w.by_fg[l + 3]) {
      for (int k = 0; k < 3; ++k) {
        store4(v.X[k] + l, Xn[k]);
        store4(v.V[k] + l, Vn[k]);
      }
      store4(v.r + l, rn);
      continue;
    }
    for (int j = 0; j < kLaneWidth; ++j) {
      if (!w.by_fg[l + j]) continue;
      for (int k = 0; k < 3; ++k) {
        v.X[k][l + j] = Xn[k][j];
        v.V[k][l + j] = Vn[k][j];
      }
      v.r[l + j] = rn[j];
    }
  }
}

// The drift of one block of bodies, in the steps of kepler_drift: the start of every body, the
// Newton phases interleaved (and the scans of a body whose phase did not settle), the f and g
// move; four bodies at a time wherever they do the same.
[[gnu::always_inline]] inline void drift_block(double GM, double dt, DriftLanes& lanes, int first,
                                               int count) {
  const int padded = whole_lanes(count);
  // Entries past the last body are set to a circular orbit, so that the groups of four that
  // hold them compute nothing that is not a number. (Field by field: this code may not call
  // code built without AVX while vector registers are in use.)
  for (int l = first + count; l < first + padded; ++l) {
    for (int c = 0; c < 3; ++c) lanes.X[c][l] = lanes.V[c][l] = 0.0;
    lanes.X[0][l] = lanes.V[1][l] = lanes.r[l] = lanes.a[l] = 1.0;
    lanes.m[l] = 0.0;
  }
  const BlockView view{count,
                       padded,
                       {lanes.X[0].data() + first, lanes.X[1].data() + first,
                        lanes.X[2].data() + first},
                       {lanes.V[0].data() + first, lanes.V[1].data() + first,
                        lanes.V[2].data() + first},
                       lanes.r.data() + first,
                       lanes.a.data() + first,
                       lanes.m.data() + first,
                       lanes.e.data() + first,
                       lanes.flag.data() + first};
  BlockWork work;
  start_block(GM, dt, view, work);
  solve_block(work);
  move_block(dt, view, work);
}

}  // namespace

KALVENTRO_LANE_CLONES void kepler_drift_lanes(double GM, double dt, DriftLanes& lanes) {
  for (int first = 0; first < lanes.n; first += kMaxLanes) {
    const int count = lanes.n - first < kMaxLanes ? lanes.n - first : kMaxLanes;
    drift_block(GM, dt, lanes, first, count);
  }
}

}  // namespace kalventro
