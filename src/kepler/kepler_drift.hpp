// Two-body move of one body along its heliocentric orbit (the method's `movrel`, `keprel`).
#pragma once

#include <array>
#include <vector>

#include "core/vec3.hpp"

namespace kalventro {

// Solves the differential form of Kepler's equation, x - ec sin x + es (1 - cos x) = n dt,
// for the increment x of eccentric anomaly, given es = e sin E0, ec = e cos E0 and the mean
// motion n (rad/yr). cx, sx: cos and sin of the last iterate before its final correction;
// fp = 1 - ec cx + es sx there (r1 / a).
void solve_kepler_increment(double es, double ec, double n, double dt, double& x, double& cx,
                            double& sx, double& fp);

// Moves X (AU), V (AU/yr) in place by dt (yr) about mu = GM + m with the f and g functions,
// or through conic_from_state and state_from_conic within 1e-6 of parabolic. On entry r must equal
// |X|; on exit it is the new distance. e receives the eccentricity; flag = 1 for a hyperbolic
// state, which is left untouched, else 0.
void kepler_drift(double GM, double dt, Vec3& X, Vec3& V, double& r, double& e, int& flag,
                  double m);

// One body of a drift: its state in and out, as kepler_drift's arguments, and the semi-major axis
// the caller has already worked out from the same values by vis-viva, a = 1 / (2 / r - v^2 / mu)
// with v^2 = (vx^2 + vy^2) + vz^2.
// (No default member values: the drift fills every field it reads, and an array of these is
// set up every half step.)
struct DriftBody {
  Vec3 X;    // heliocentric position, AU
  Vec3 V;    // heliocentric velocity, AU/yr
  double r;  // |X| on entry, the new distance on exit, AU
  double a;  // vis-viva semi-major axis of the entry state, AU
  double m;  // the body's own GM, AU^3/yr^2
  double e;  // out: eccentricity
  int flag;  // out: 1 for a hyperbolic state, left untouched
};

// kepler_drift for two bodies at once, with the same bits as two kepler_drift calls. The two moves
// are independent chains of divisions, square roots and sines; interleaving them lets the processor
// work on both at the same time.
void kepler_drift_pair(double GM, double dt, DriftBody& b1, DriftBody& b2);

// Bodies drifted together, as a structure of arrays: entry l of every array is body l, with
// the fields of DriftBody. The arrays are sized once, for the most bodies a caller drifts at a
// time, so that filling them every half step allocates nothing.
class DriftLanes {
 public:
  explicit DriftLanes(int capacity = 0) { reserve(capacity); }
  void reserve(int capacity);
  int capacity() const { return capacity_; }

  int n = 0;  // bodies in use: entries 0..n-1
  // Entries of one body, in and out as in DriftBody.
  void set(int l, const DriftBody& b);
  DriftBody get(int l) const;

  std::array<std::vector<double>, 3> X;  // [axis][body] heliocentric position, AU
  std::array<std::vector<double>, 3> V;  // [axis][body] heliocentric velocity, AU/yr
  std::vector<double> r, a, m, e;
  std::vector<int> flag;

 private:
  int capacity_ = 0;
};

// kepler_drift for lanes.n bodies at once, with the same bits as lanes.n kepler_drift calls. The
// Newton cycles of up to kMaxLanes bodies are interleaved, one cycle of every body still iterating
// per pass, so the processor works on many independent chains of sines and cosines at a time,
// and the divisions and square roots around them are done four bodies to an instruction where
// the processor has the vector unit for it (each lane correctly rounded, as in the scalar
// code). A body whose iteration has converged takes no further cycle.
inline constexpr int kMaxLanes = 64;  // bodies interleaved at a time; more are taken in turn
void kepler_drift_lanes(double GM, double dt, DriftLanes& lanes);

}  // namespace kalventro
