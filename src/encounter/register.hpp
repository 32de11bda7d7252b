// The encounter register `encuentros.txt`, the plot-data file `ovalis.in` and the console
// lines that go with them.
//
// The register grows across runs: every write opens it for appending and closes it again, so
// it is complete on disk after every line and a killed run loses nothing already recorded.
#pragma once

#include <string>
#include <string_view>

#include "textio/lines.hpp"

namespace kalventro {

// Physical events that end a body's life. They are data, not failures: each drives its line
// and the body's removal.
enum class Event { Ejection, SunCollision, PlanetCollision };

// The values of one recorded passage, as written in its line.
struct EncounterRecord {
  double time = 0.0;      // yr from the start of the run
  double q_over_r = 0.0;  // minimum distance in planet radii
  double angle_deg = 0.0; // position angle of the minimum-distance point, deg in [0, 360)
  double angle_rad = 0.0; // the same angle, signed, rad in [-pi, pi]
  double speed = 0.0;     // relative speed at minimum distance, km/s (clamped at 99.99)
  int planet = 0;         // planet number 1..8
  double lon = 0.0;       // radiant longitude, deg in [0, 360)
  double lat = 0.0;       // radiant latitude, deg in [-90, 90]
  double sigma = 0.0;     // gravitational focusing ratio sigma / R
};

inline constexpr std::string_view kEncounterTemplate = "(F12.2,F8.1,F7.1,F7.2,I5,2F7.1,F10.2)";

class EncounterRegister {
 public:
  // path: the register's file name; console: the screen; ovalis: the open plot-data file.
  EncounterRegister(std::string path, LineSink& console, LineSink& ovalis)
      : path_(std::move(path)), console_(console), ovalis_(ovalis) {}

  // The twelve-line block that opens a run's part of the register.
  void append_header(double a, double e, double i, double node, double argper, double moid,
                     double posini, std::string_view planet_name);

  // "EYECTADO DEL SISTEMA SOLAR" or "COLISION CON EL SOL": register only.
  void append_event(Event event);

  // A passage inside the Hill radius: the line to the register, then to the screen, then
  // q / R and the radian angle to the plot-data file.
  void append_encounter(const EncounterRecord& rec);

  // A collision with the planet: screen only. The first seven fields of the encounter
  // template with the angle in radians and the impact speed, then the notice.
  void show_collision(double time, double q_over_r, double angle_rad, double impact_speed,
                      int planet, double lon, double lat);

 private:
  std::string path_;
  LineSink& console_;
  LineSink& ovalis_;
};

}  // namespace kalventro
