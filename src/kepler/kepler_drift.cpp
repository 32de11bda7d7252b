// Two-body move in differences of eccentric anomaly (the method's `movrel`, `keprel`): one body
// and two in pairs.
#include "kepler/kepler_drift.hpp"

#include <cmath>

#include "kepler/kepler_kernel.hpp"
#include "kepler/vis_viva.hpp"

namespace kalventro {

using namespace kepler_kernel;

void solve_kepler_increment(double es, double ec, double n, double dt, double& x, double& cx,
                            double& sx, double& fp) {
  const double dm = n * dt;  // mean anomaly increment, rad
  x = dm;
  if (newton_phase(es, ec, dm, x, cx, sx, fp)) return;
  finish_kepler_increment(es, ec, dm, x, cx, sx, fp);
}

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
  // run alone, and a body that needs the scans finishes alone afterwards. One sine and cosine
  // call a body, one after the other: the processor works on one body's call while the other's
  // divisions finish, which one two-wide call for both would not let it do.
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

}  // namespace kalventro
