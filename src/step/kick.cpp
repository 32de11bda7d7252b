// The interaction kick of the drift-kick-drift step (the method's `perturb`).
#include "step/kick.hpp"

#include <cmath>

#include "core/lanes.hpp"
#include "core/thresholds.hpp"
#include "step/encounter.hpp"

namespace kalventro {

namespace {

constexpr double kEncounterAccuracy = 1e-10;  // absolute accuracy of each encounter substep

// The pieces of the ordinary kick, for one pair (T = double) or four in lanes. The Hill radius
// at the planet's present distance, the indirect term's 1 / |x|^3, and one axis of the kick of
// a body at separation dd (planet minus body) and distance d, with g that axis of the indirect
// term.
template <class T>
[[gnu::always_inline]] inline T hill_radius(T hill_factor, T dist) {
  return hill_factor * dist;
}
template <class T>
[[gnu::always_inline]] inline T cube(T d) {
  return d * d * d;
}
[[gnu::always_inline]] inline double root(double v) { return std::sqrt(v); }
// Whether a pair is not clearly apart, from clearly_apart's answer for one pair or four.
[[gnu::always_inline]] inline bool not_apart(bool apart) { return !apart; }
[[gnu::always_inline]] inline Mask4 not_apart(Mask4 apart) { return ~apart; }
[[gnu::always_inline]] inline Lanes4 root(Lanes4 v) { return sqrt4(v); }
template <class T>
[[gnu::always_inline]] inline T kick_along(double dt, T gm, T dd, T d3, T g) {
  return dt * (gm * dd / d3 - g);
}

}  // namespace

void kick_step(const RunSettings& settings, Bodies& bodies, StepLists& lists, double dt,
             double step_end_time, EventSink& events) {
  lists.skip_first_half.clear();
  lists.collision_pairs.clear();
  lists.skip_second_half.clear();
  const double h1 = dt / kFirstSubstepDivisor;  // longest first substep of an encounter integration

  const int planets = bodies.planet_count;
  const int count = bodies.count;
  SlotVec3 dvel;    // velocity change collected for each massless body
  SlotVec3 posenc;  // end-of-step position of each massless body carried by an encounter
  SlotVec3 g;       // indirect term GM_i x_i / |x_i|^3 of each massive body
  for (int j = planets + 1; j <= count; ++j) dvel[j] = {0.0, 0.0, 0.0};

  for (int i = 1; i <= planets; ++i) {
    const double gm = bodies.gm[i];
    // Hill radius at the planet's present heliocentric distance.
    const double rh = hill_radius(bodies.hill_factor[i], bodies.dist[i]);
    const double ri3 = cube(bodies.dist[i]);
    for (int c = 0; c < 3; ++c) g[i][c] = gm * bodies.pos[i][c] / ri3;

    for (int j = planets + 1; j <= count; ++j) {
      if (lists.removals.contains(j)) continue;
      const Vec3 dd = difference(bodies.pos[i], bodies.pos[j]);
      const double d = norm(dd);
      // A body is carried through the step by one encounter at most, the first planet's in slot
      // order; every other planet kicks it, even one it is near as well.
      if (!lists.skip_second_half.contains(bodies.identity[j]) &&
          in_close_approach(bodies, i, j, dt, rh, dd, d)) {
        integrate_encounter(settings.extrapolation, bodies, lists, i, j, rh, dt, step_end_time, h1,
                            kEncounterAccuracy, dvel[j], posenc[j], events);
      } else {
        const double d3 = cube(d);
        for (int c = 0; c < 3; ++c) dvel[j][c] += kick_along(dt, gm, dd[c], d3, g[i][c]);
      }
    }
  }

  // A body carried by an encounter leaves with its integrated position and velocity plus the
  // ordinary kicks of every other massive body.
  for (int j = planets + 1; j <= count; ++j) {
    for (int c = 0; c < 3; ++c) bodies.vel[j][c] += dvel[j][c];
    if (lists.skip_second_half.contains(bodies.identity[j])) {
      bodies.vel[j] = dvel[j];
      bodies.pos[j] = posenc[j];
    }
  }

  // Mutual kicks of the massive bodies (none in a run of one planet), from their positions at
  // the middle of the step.
  for (int i = 1; i <= planets; ++i) {
    for (int k = i + 1; k <= planets; ++k) {
      const Vec3 dd = difference(bodies.pos[i], bodies.pos[k]);
      const double d = norm(dd);
      const double d3 = d * d * d;
      for (int c = 0; c < 3; ++c) {
        bodies.vel[k][c] += dt * (bodies.gm[i] * dd[c] / d3 - g[i][c]);
        bodies.vel[i][c] += dt * (-bodies.gm[k] * dd[c] / d3 - g[k][c]);
      }
    }
  }
}

namespace {

// Four entries of a planet array for the entries l..l+3 of the runs: one value for all four
// when they share a planet, as they mostly do.
[[gnu::always_inline]] inline Lanes4 planet_lanes(const double* values, const int* planet) {
  if (planet[0] == planet[1] && planet[0] == planet[2] && planet[0] == planet[3]) {
    return splat(values[planet[0]]);
  }
  return Lanes4{values[planet[0]], values[planet[1]], values[planet[2]], values[planet[3]]};
}

}  // namespace

// kick_step's loop for one planet and one body, four runs at a time: the same operations in the
// same order, and the body's velocity change added to its velocity as there (0 + kick first:
// the sum kick_step collects starts from zero).
KALVENTRO_LANE_CLONES void kick_pairs(double dt, const PairKicks& pairs) {
  const int padded = whole_lanes(pairs.n);
  for (int l = 0; l < padded; l += kLaneWidth) {
    const int* planet = pairs.planet + l;
    const Lanes4 dist = planet_lanes(pairs.planet_dist, planet);
    const Lanes4 gm = planet_lanes(pairs.planet_gm, planet);
    const Lanes4 rh = hill_radius(planet_lanes(pairs.planet_hill_factor, planet), dist);
    const Lanes4 ri3 = cube(dist);
    Lanes4 g[3], dd[3], dd0[3], dv[3], vel[3];
    for (int c = 0; c < 3; ++c) {
      const Lanes4 planet_pos = planet_lanes(pairs.planet_pos[c], planet);
      vel[c] = load4(pairs.vel[c] + l);
      g[c] = gm * planet_pos / ri3;
      dd[c] = planet_pos - load4(pairs.pos[c] + l);
      dd0[c] = planet_lanes(pairs.planet_pos0[c], planet) - load4(pairs.pos0[c] + l);
      dv[c] = planet_lanes(pairs.planet_vel[c], planet) - vel[c];
    }
    const Lanes4 d = sqrt4((dd[0] * dd[0] + dd[1] * dd[1]) + dd[2] * dd[2]);
    const Lanes4 d0 = sqrt4((dd0[0] * dd0[0] + dd0[1] * dd0[1]) + dd0[2] * dd0[2]);
    const Lanes4 vr = ((dv[0] * dd[0] + dv[1] * dd[1]) + dv[2] * dd[2]) / d;
    store4(pairs.close + l, ~clearly_apart(d, d0, vr, dt, rh));
    const Lanes4 d3 = cube(d);
    for (int c = 0; c < 3; ++c) {
      store4(pairs.vel[c] + l, vel[c] + (0.0 + kick_along(dt, gm, dd[c], d3, g[c])));
    }
  }
}

namespace {

// One planet's pull on the asteroids of entries l.. (four in lanes, or one): adds its kick to
// acc and its close-approach test to close, as kick_step's loop does for that planet.
template <class T, class C>
[[gnu::always_inline]] inline void pull(double dt, T dist, T gm, T hill_factor, const T* planet_pos,
                                        const T* planet_pos0, const T* planet_vel, const T* pos,
                                        const T* pos0, const T* vel, T* acc, C& close) {
  const T rh = hill_radius(hill_factor, dist);
  const T ri3 = cube(dist);
  T g[3], dd[3], dd0[3], dv[3];
  for (int c = 0; c < 3; ++c) {
    g[c] = gm * planet_pos[c] / ri3;
    dd[c] = planet_pos[c] - pos[c];
    dd0[c] = planet_pos0[c] - pos0[c];
    dv[c] = planet_vel[c] - vel[c];
  }
  const T d = root((dd[0] * dd[0] + dd[1] * dd[1]) + dd[2] * dd[2]);
  const T d0 = root((dd0[0] * dd0[0] + dd0[1] * dd0[1]) + dd0[2] * dd0[2]);
  const T vr = ((dv[0] * dd[0] + dv[1] * dd[1]) + dv[2] * dd[2]) / d;
  close = close | not_apart(clearly_apart(d, d0, vr, dt, rh));
  const T d3 = cube(d);
  for (int c = 0; c < 3; ++c) acc[c] = acc[c] + kick_along(dt, gm, dd[c], d3, g[c]);
}

}  // namespace

KALVENTRO_LANE_CLONES void kick_systems(double dt, const SystemKicks& s) {
  int l = 0;
  // Four entries at a time while they hold systems of as many planets.
  for (; l + kLaneWidth <= s.n; l += kLaneWidth) {
    const int planets = s.count[l];
    if (s.count[l + 1] != planets || s.count[l + 2] != planets || s.count[l + 3] != planets) break;
    Lanes4 pos[3], pos0[3], vel[3], acc[3];
    for (int c = 0; c < 3; ++c) {
      pos[c] = load4(s.pos[c] + l);
      pos0[c] = load4(s.pos0[c] + l);
      vel[c] = load4(s.vel[c] + l);
      acc[c] = splat(0.0);
    }
    Mask4 close{};
    for (int i = 0; i < planets; ++i) {
      const int planet[4] = {s.first[l] + i, s.first[l + 1] + i, s.first[l + 2] + i, s.first[l + 3] + i};
      Lanes4 ppos[3], ppos0[3], pvel[3];
      for (int c = 0; c < 3; ++c) {
        ppos[c] = planet_lanes(s.planet_pos[c], planet);
        ppos0[c] = planet_lanes(s.planet_pos0[c], planet);
        pvel[c] = planet_lanes(s.planet_vel[c], planet);
      }
      pull(dt, planet_lanes(s.planet_dist, planet), planet_lanes(s.planet_gm, planet),
           planet_lanes(s.planet_hill_factor, planet), ppos, ppos0, pvel, pos, pos0, vel, acc, close);
    }
    store4(s.close + l, close);
    for (int c = 0; c < 3; ++c) store4(s.vel[c] + l, vel[c] + acc[c]);
  }
  // The rest one by one.
  for (; l < s.n; ++l) {
    double pos[3], pos0[3], vel[3], acc[3] = {0.0, 0.0, 0.0};
    for (int c = 0; c < 3; ++c) {
      pos[c] = s.pos[c][l];
      pos0[c] = s.pos0[c][l];
      vel[c] = s.vel[c][l];
    }
    bool close = false;
    for (int i = 0; i < s.count[l]; ++i) {
      const int p = s.first[l] + i;
      const double ppos[3] = {s.planet_pos[0][p], s.planet_pos[1][p], s.planet_pos[2][p]};
      const double ppos0[3] = {s.planet_pos0[0][p], s.planet_pos0[1][p], s.planet_pos0[2][p]};
      const double pvel[3] = {s.planet_vel[0][p], s.planet_vel[1][p], s.planet_vel[2][p]};
      pull(dt, s.planet_dist[p], s.planet_gm[p], s.planet_hill_factor[p], ppos, ppos0, pvel, pos, pos0,
           vel, acc, close);
    }
    s.close[l] = close ? -1 : 0;
    for (int c = 0; c < 3; ++c) s.vel[c][l] = vel[c] + acc[c];
  }
}

void mutual_kicks(double dt, int first, int count, const std::array<const double*, 3>& pos,
                  const double* dist, const double* gm, const std::array<double*, 3>& vel) {
  // kick_step's last loop, on the entries first .. first + count - 1.
  double g[kPlanetCount][3];
  for (int i = 0; i < count; ++i) {
    const int p = first + i;
    const double ri3 = cube(dist[p]);
    for (int c = 0; c < 3; ++c) g[i][c] = gm[p] * pos[c][p] / ri3;
  }
  for (int i = 0; i < count; ++i) {
    for (int k = i + 1; k < count; ++k) {
      const int pi = first + i, pk = first + k;
      const Vec3 dd = {pos[0][pi] - pos[0][pk], pos[1][pi] - pos[1][pk], pos[2][pi] - pos[2][pk]};
      const double d = norm(dd);
      const double d3 = d * d * d;
      for (int c = 0; c < 3; ++c) {
        vel[c][pk] += dt * (gm[pi] * dd[c] / d3 - g[i][c]);
        vel[c][pi] += dt * (-gm[pk] * dd[c] / d3 - g[k][c]);
      }
    }
  }
}

}  // namespace kalventro
