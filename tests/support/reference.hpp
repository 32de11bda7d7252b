// An independent reference for the Sun-planet-asteroid problem: the exact heliocentric
// equations of motion (Sun fixed at the origin, the planet about mu = GM_sun + GM_p, the massless
// asteroid pulled by the Sun, by the planet and by the indirect term) integrated with classical
// Runge-Kutta steps a small fraction of the shortest time scale, helio- or planetocentric.
#pragma once

#include <array>
#include <cmath>
#include <functional>

namespace kalventro::testing {

struct ThreeBody {
  std::array<double, 3> xp, vp, xa, va;  // heliocentric, AU and AU/yr
};

struct PassageFound {
  bool found = false;
  double time = 0.0;   // yr
  double q = 0.0;      // minimum planet-asteroid distance, AU
  double speed = 0.0;  // relative speed at the minimum, AU/yr
};

class Reference {
 public:
  Reference(double gm_sun, double gm_planet, double eta = 2e-3)
      : gs_(gm_sun), gp_(gm_planet), eta_(eta) {}

  // Advances s from time t by exactly span (yr, either sign).
  void advance(ThreeBody& s, double& t, double span) const {
    const double end = t + span;
    const double sign = span < 0 ? -1.0 : 1.0;
    while (sign * (end - t) > 0.0) {
      double h = step_size(s);
      if (h > sign * (end - t)) h = sign * (end - t);
      rk4(s, sign * h);
      t += sign * h;
    }
  }

  // Advances until the first minimum of the planet-asteroid distance within limit (AU), or
  // until t_max. The minimum is located by bisection on r . w.
  PassageFound first_minimum(ThreeBody s, double t, double t_max, double limit) const {
    PassageFound found;
    while (t < t_max) {
      const ThreeBody before = s;
      const double t0 = t;
      const double h = step_size(s);
      rk4(s, h);
      t += h;
      if (radial(before) < 0.0 && radial(s) >= 0.0 && distance(s) < 2.0 * limit) {
        double lo = 0.0, hi = h;
        for (int it = 0; it < 60; ++it) {
          const double mid = 0.5 * (lo + hi);
          ThreeBody m = before;
          rk4(m, mid);
          (radial(m) < 0.0 ? lo : hi) = mid;
        }
        ThreeBody m = before;
        rk4(m, 0.5 * (lo + hi));
        if (distance(m) <= limit) {
          found = {true, t0 + 0.5 * (lo + hi), distance(m), relative_speed(m)};
          return found;
        }
      }
    }
    return found;
  }

  static double distance(const ThreeBody& s) {
    return std::sqrt(sq(s.xa[0] - s.xp[0]) + sq(s.xa[1] - s.xp[1]) + sq(s.xa[2] - s.xp[2]));
  }
  static double relative_speed(const ThreeBody& s) {
    return std::sqrt(sq(s.va[0] - s.vp[0]) + sq(s.va[1] - s.vp[1]) + sq(s.va[2] - s.vp[2]));
  }

 private:
  static double sq(double x) { return x * x; }
  static double norm(const std::array<double, 3>& x) { return std::sqrt(sq(x[0]) + sq(x[1]) + sq(x[2])); }
  static double radial(const ThreeBody& s) {
    double rw = 0.0;
    for (int c = 0; c < 3; ++c) rw += (s.xa[c] - s.xp[c]) * (s.va[c] - s.vp[c]);
    return rw;
  }

  // A fraction eta of the shortest of the heliocentric and planetocentric time scales.
  double step_size(const ThreeBody& s) const {
    const double ta = norm(s.xa) / norm(s.va);
    const double tp = norm(s.xp) / norm(s.vp);
    const double d = distance(s);
    const double w = relative_speed(s);
    const double tc = std::min(d / w, std::sqrt(d * d * d / gp_));
    return eta_ * std::min({ta, tp, tc});
  }

  void accel(const ThreeBody& s, std::array<double, 3>& ap, std::array<double, 3>& aa) const {
    const double rp = norm(s.xp), ra = norm(s.xa);
    const std::array<double, 3> d = {s.xp[0] - s.xa[0], s.xp[1] - s.xa[1], s.xp[2] - s.xa[2]};
    const double dn = norm(d);
    for (int c = 0; c < 3; ++c) {
      ap[c] = -(gs_ + gp_) * s.xp[c] / (rp * rp * rp);
      aa[c] = -gs_ * s.xa[c] / (ra * ra * ra) + gp_ * d[c] / (dn * dn * dn) -
              gp_ * s.xp[c] / (rp * rp * rp);
    }
  }

  void rk4(ThreeBody& s, double h) const {
    auto encounter_derivatives = [&](const ThreeBody& y, ThreeBody& dy) {
      dy.xp = y.vp;
      dy.xa = y.va;
      accel(y, dy.vp, dy.va);
    };
    auto axpy = [](const ThreeBody& y, double a, const ThreeBody& k) {
      ThreeBody r = y;
      for (int c = 0; c < 3; ++c) {
        r.xp[c] += a * k.xp[c];
        r.vp[c] += a * k.vp[c];
        r.xa[c] += a * k.xa[c];
        r.va[c] += a * k.va[c];
      }
      return r;
    };
    ThreeBody k1, k2, k3, k4;
    encounter_derivatives(s, k1);
    encounter_derivatives(axpy(s, h / 2, k1), k2);
    encounter_derivatives(axpy(s, h / 2, k2), k3);
    encounter_derivatives(axpy(s, h, k3), k4);
    for (int c = 0; c < 3; ++c) {
      s.xp[c] += h / 6 * (k1.xp[c] + 2 * k2.xp[c] + 2 * k3.xp[c] + k4.xp[c]);
      s.vp[c] += h / 6 * (k1.vp[c] + 2 * k2.vp[c] + 2 * k3.vp[c] + k4.vp[c]);
      s.xa[c] += h / 6 * (k1.xa[c] + 2 * k2.xa[c] + 2 * k3.xa[c] + k4.xa[c]);
      s.va[c] += h / 6 * (k1.va[c] + 2 * k2.va[c] + 2 * k3.va[c] + k4.va[c]);
    }
  }

  double gs_, gp_, eta_;
};

}  // namespace kalventro::testing
