/*
 * Turns each recorded passage into one comma-separated line, deriving the target-plane columns
 * from the saved state, and appends it to the file that start() or resume() opens.
 */
#include "run/passage_table.hpp"

#include <cmath>
#include <cstdio>
#include <numbers>

#include "core/constants.hpp"
#include "kepler/target_plane.hpp"

namespace kalventro {

namespace {

constexpr std::string_view kHeading =
    "t (yr),planet,x (AU),y (AU),z (AU),vx (AU/yr),vy (AU/yr),vz (AU/yr),"
    "planet vx (AU/yr),planet vy (AU/yr),planet vz (AU/yr),"
    "U (km/s),theta (deg),phi (deg),b (R),xi (R),zeta (R),b_c (R)";

// Radians to degrees, with pi to the last bit: these are new values, not the register's.
constexpr double kDegreesPerRadian = 180.0 / std::numbers::pi;

// ",value" with 17 significant digits; "," alone for a value that does not exist.
void cell(std::string& row, double value) {
  row += ',';
  // The comma is already in the row, so an empty cell keeps the later columns in place.
  if (!std::isfinite(value)) return;
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", value);
  row += text;
}

}  // namespace

std::string_view passages_heading() { return kHeading; }

std::string passages_row(const PassageRecord& record) {
  const PassageState& s = record.state;
  // The time opens the row, so it skips cell(), which would put a comma before it.
  char first[32];
  std::snprintf(first, sizeof first, "%.17g", record.time);
  std::string row = first;
  row += ',' + std::to_string(record.planet);
  // Same order as kHeading; the planet's position has no column and only feeds target_plane.
  for (const Vec3* v : {&s.pos, &s.vel, &s.planet_vel}) {
    for (double c : *v) cell(row, c);
  }
  const TargetPlane tp = target_plane(s.gm, s.pos, s.vel, s.planet_pos, s.planet_vel);
  cell(row, tp.speed / kKmPerSecond);
  cell(row, tp.theta * kDegreesPerRadian);
  cell(row, tp.phi * kDegreesPerRadian);
  cell(row, tp.b / s.radius);
  cell(row, tp.xi / s.radius);
  cell(row, tp.zeta / s.radius);
  cell(row, capture_radius(s.gm, s.radius, tp.speed) / s.radius);
  return row;
}

void PassageTable::start() {
  file_.open("w");
  file_.put(passages_heading());
}

// Writes no heading: the one from start() is still at the top.
void PassageTable::resume() { file_.open("a"); }

}  // namespace kalventro
