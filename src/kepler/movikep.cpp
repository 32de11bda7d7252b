#include "kepler/movikep.hpp"

#include "kepler/movrel.hpp"

namespace kalventro {

namespace {

// Below this semi-major axis (AU) a body counts as ejected; every hyperbolic orbit (a < 0)
// falls here too, so movrel never meets one.
constexpr double kSmallestSemiMajorAxis = 5e-06;

}  // namespace

void movikep(const Records& rec, Bodies& bodies, StepLists& lists, double half, int half_number,
             EncounterRegister& reg) {
  const int count = rec.unir[2];
  for (int k = 1; k <= count; ++k) {
    if (in_list(lists.lbaja, lists.nbaja, k)) continue;
    if (half_number == 1 && in_list(lists.lexc1, lists.nexc1, rec.primor[k])) continue;
    if (half_number == 2 && in_list(lists.lexc2, lists.nexc2, rec.primor[k])) continue;

    const double mu = rec.cte[2] + rec.pmass[k];
    const Vec3& v = bodies.vel[k];
    const double vsq = (v[0] * v[0] + v[1] * v[1]) + v[2] * v[2];
    const double a = 1.0 / (2.0 / bodies.dist[k] - vsq / mu);

    // Removal before the drift; the first test that holds decides.
    bool removed = true;
    Event event = Event::Ejection;
    if (a < kSmallestSemiMajorAxis) {
      event = Event::Ejection;
    } else if (bodies.dist[k] < rec.radiosol[1]) {
      event = Event::SunCollision;
    } else if (bodies.dist[k] > rec.codigo[2] || bodies.dist[k] < rec.codigo[1]) {
      event = Event::Ejection;
    } else {
      removed = false;
    }
    if (removed) {
      reg.append_event(event);
      lists.lbaja[++lists.nbaja] = k;
      continue;
    }

    Vec3 x = bodies.pos[k];
    Vec3 w = bodies.vel[k];
    double r = bodies.dist[k];
    double e = 0.0;
    int flag = 0;
    movrel(rec.cte[2], half, x, w, r, e, flag, rec.pmass[k]);
    const double q = (1.0 - e) * a;

    // A perihelion inside the Sun is a fall into it once the body is within 0.1 AU; the body
    // keeps its state from before this drift.
    if (q < rec.radiosol[1] && r < rec.radiosol[2]) {
      reg.append_event(Event::SunCollision);
      bodies.dist[k] = r;
      lists.lbaja[++lists.nbaja] = k;
    } else {
      bodies.pos[k] = x;
      bodies.vel[k] = w;
      bodies.dist[k] = r;
    }
  }
}

}  // namespace kalventro
