#include "kepler/movikep.hpp"

#include <array>

#include "kepler/movrel.hpp"

namespace kalventro {

namespace {

// Below this semi-major axis (AU) a body counts as ejected; every hyperbolic orbit (a < 0)
// falls here too, so movrel never meets one.
constexpr double kSmallestSemiMajorAxis = 5e-06;

// What the half drift does with a slot.
enum class Fate { Skip, Removed, Drift };

}  // namespace

void movikep(const Records& rec, Bodies& bodies, StepLists& lists, double half, int half_number,
             EncounterRegister& reg) {
  const int count = rec.unir[2];
  // Filled slot by slot below before anything reads them.
  std::array<Fate, kSlots + 1> fate;
  std::array<Event, kSlots + 1> event;
  std::array<DriftBody, kSlots + 1> body;
  std::array<int, kSlots + 1> drifted;
  int ndrift = 0;

  // Which slots are left alone, which have left the Solar System or fallen into the Sun
  // before this drift, and which are drifted.
  for (int k = 1; k <= count; ++k) {
    fate[k] = Fate::Skip;
    if (in_list(lists.lbaja, lists.nbaja, k)) continue;
    if (half_number == 1 && in_list(lists.lexc1, lists.nexc1, rec.primor[k])) continue;
    if (half_number == 2 && in_list(lists.lexc2, lists.nexc2, rec.primor[k])) continue;

    const double mu = rec.cte[2] + rec.pmass[k];
    const Vec3& v = bodies.vel[k];
    const double vsq = (v[0] * v[0] + v[1] * v[1]) + v[2] * v[2];
    const double a = 1.0 / (2.0 / bodies.dist[k] - vsq / mu);

    // Removal before the drift; the first test that holds decides. The ejection tests are
    // written so that a state that is not a number fails them: such a body (typed with no
    // orbit, a semi-major axis of zero or below) has left every orbit there is, and is ejected
    // instead of being carried along to the end of the run.
    fate[k] = Fate::Removed;
    if (!(a >= kSmallestSemiMajorAxis)) {
      event[k] = Event::Ejection;
    } else if (bodies.dist[k] < rec.radiosol[1]) {
      event[k] = Event::SunCollision;
    } else if (!(bodies.dist[k] <= rec.codigo[2] && bodies.dist[k] >= rec.codigo[1])) {
      event[k] = Event::Ejection;
    } else {
      fate[k] = Fate::Drift;
      body[k] = {bodies.pos[k], bodies.vel[k], bodies.dist[k], a, rec.pmass[k], 0.0, 0};
      drifted[++ndrift] = k;
    }
  }

  // The drifts of different bodies are independent: two at a time.
  int d = 1;
  for (; d + 1 <= ndrift; d += 2) {
    movrel_pair(rec.cte[2], half, body[drifted[d]], body[drifted[d + 1]]);
  }
  if (d == ndrift) {
    DriftBody& b = body[drifted[d]];
    movrel(rec.cte[2], half, b.X, b.V, b.r, b.e, b.flag, b.m);
  }

  // Events, removals and the drifted states, slot by slot.
  for (int k = 1; k <= count; ++k) {
    if (fate[k] == Fate::Removed) {
      reg.append_event(event[k]);
      lists.lbaja[++lists.nbaja] = k;
    } else if (fate[k] == Fate::Drift) {
      const DriftBody& b = body[k];
      const double q = (1.0 - b.e) * b.a;
      // A perihelion inside the Sun is a fall into it once the body is within 0.1 AU; the body
      // keeps its state from before this drift.
      if (q < rec.radiosol[1] && b.r < rec.radiosol[2]) {
        reg.append_event(Event::SunCollision);
        bodies.dist[k] = b.r;
        lists.lbaja[++lists.nbaja] = k;
      } else {
        bodies.pos[k] = b.X;
        bodies.vel[k] = b.V;
        bodies.dist[k] = b.r;
      }
    }
  }
}

}  // namespace kalventro
