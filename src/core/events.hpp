// The physical events of a run and how a run ends. They are data, not failures: the step
// reports them through an EventSink, and the run writes their lines and removes the body.
#pragma once

#include <optional>
#include <string_view>

#include "core/vec3.hpp"

namespace kalventro {

// What removes a body.
enum class Event { Ejection, SunCollision, PlanetCollision };

// How a run ended for its asteroid. The names are the words every file and tool uses
// (completion marks, progress lines, the report's JSON).
enum class Outcome { Survived, Collided, Sun, Ejected };

inline constexpr std::string_view outcome_name(Outcome outcome) {
  switch (outcome) {
    case Outcome::Collided: return "collided";
    case Outcome::Sun: return "sun";
    case Outcome::Ejected: return "ejected";
    case Outcome::Survived: break;
  }
  return "survived";
}

inline std::optional<Outcome> outcome_from_name(std::string_view name) {
  for (Outcome o : {Outcome::Survived, Outcome::Collided, Outcome::Sun, Outcome::Ejected}) {
    if (outcome_name(o) == name) return o;
  }
  return std::nullopt;
}

// A passage's two-body state at full precision, taken at the moment the passage is recorded
// (the end of the first substep past the minimum distance): the state the register's rounded
// values were worked out from, and the one the target plane of the encounter comes from.
struct PassageState {
  Vec3 pos{};           // asteroid minus planet, AU
  Vec3 vel{};           // asteroid minus planet, AU/yr
  Vec3 planet_pos{};    // planet, heliocentric, AU
  Vec3 planet_vel{};    // planet, heliocentric, AU/yr
  double gm = 0.0;      // planet's GM, AU^3/yr^2
  double radius = 0.0;  // planet's radius, AU
};

// One passage inside the Hill radius, as its register line shows it, with the state it came
// from.
struct PassageRecord {
  double time = 0.0;       // yr from the start of the run
  double q_over_r = 0.0;   // minimum distance in planet radii
  double angle_deg = 0.0;  // position angle of the minimum-distance point, deg in [0, 360)
  double angle_rad = 0.0;  // the same angle, signed, rad in [-pi, pi]
  double speed = 0.0;      // relative speed at minimum distance, km/s (clamped at 99.99)
  int planet = 0;          // planet number 1..8
  double lon = 0.0;        // radiant longitude, deg in [0, 360)
  double lat = 0.0;        // radiant latitude, deg in [-90, 90]
  double sigma = 0.0;      // gravitational focusing ratio sigma / R
  PassageState state;      // at full precision; the register writes none of it
};

// A passage below the planet's surface, as the console shows it.
struct CollisionRecord {
  double time = 0.0;          // yr
  double q_over_r = 0.0;      // minimum distance in planet radii (below 1)
  double angle_rad = 0.0;     // position angle, rad
  double impact_speed = 0.0;  // speed at the planet's surface, km/s
  int planet = 0;
  double lon = 0.0;           // radiant, deg
  double lat = 0.0;
};

// Where the step reports its events. The run passes one down; the mechanics never writes a
// file itself.
class EventSink {
 public:
  virtual ~EventSink() = default;
  // A body left the Solar System or fell into the Sun, found by a drift.
  virtual void removed(Event event) = 0;
  // A passage inside the Hill radius.
  virtual void passage(const PassageRecord& record) = 0;
  // The passage just reported was a collision with the planet.
  virtual void collision(const CollisionRecord& record) = 0;
};

}  // namespace kalventro
