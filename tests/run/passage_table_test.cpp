// passages.csv: its rows, and the table a run writes against the register the same run writes,
// passage for passage: the times and the planet, the register's rounded q / R, speed and
// radiant worked out again from the full state, and the encounter speed U from the register's
// speed and q.
#include "run/passage_table.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "core/constants.hpp"
#include "core/planets.hpp"
#include "run/simulation.hpp"
#include "support/temp_dir.hpp"

namespace kalventro {
namespace {

using testing::split_lines;
using testing::TempDir;

// A row's cells; an empty cell is NaN.
std::vector<double> cells(const std::string& row) {
  std::vector<double> out;
  std::stringstream in(row);
  for (std::string cell; std::getline(in, cell, ',');) {
    out.push_back(cell.empty() ? std::numeric_limits<double>::quiet_NaN() : std::strtod(cell.c_str(), nullptr));
  }
  if (!row.empty() && row.back() == ',') out.push_back(std::numeric_limits<double>::quiet_NaN());
  return out;
}

constexpr std::size_t kColumns = 18;

TEST(PassageTable, HeadingNamesEveryColumnWithItsUnit) {
  const std::string heading(passages_heading());
  EXPECT_EQ(heading,
            "t (yr),planet,x (AU),y (AU),z (AU),vx (AU/yr),vy (AU/yr),vz (AU/yr),"
            "planet vx (AU/yr),planet vy (AU/yr),planet vz (AU/yr),"
            "U (km/s),theta (deg),phi (deg),b (R),xi (R),zeta (R),b_c (R)");
}

TEST(PassageTable, RowReadsBackToTheBitAndLeavesACapturesTargetPlaneEmpty) {
  const double gm = kPlanets[3].mass * kSunGm;
  const double radius = kPlanets[3].radius_km * kAuPerKm;
  PassageRecord flyby{};
  flyby.time = 1234.5678901234567;
  flyby.planet = 3;
  flyby.state = {{1.0 / 3.0, -2e-4, 1e-300}, {-1.1, 0.1 / 7.0, 2.5}, {0.7, 0.7, 0.0}, {-4.4, 4.4, 1e-5}, gm, radius};
  const std::vector<double> row = cells(passages_row(flyby));
  ASSERT_EQ(row.size(), kColumns);
  EXPECT_EQ(row[0], flyby.time);
  EXPECT_EQ(row[1], 3.0);
  const PassageState& s = flyby.state;
  const double written[] = {s.pos[0], s.pos[1], s.pos[2], s.vel[0], s.vel[1], s.vel[2],
                            s.planet_vel[0], s.planet_vel[1], s.planet_vel[2]};
  for (int k = 0; k < 9; ++k) EXPECT_EQ(row[2 + k], written[k]) << k;
  for (std::size_t k = 11; k < kColumns; ++k) EXPECT_TRUE(std::isfinite(row[k])) << k;
  // The encounter speed in km/s from the energy of the state.
  const double u = std::sqrt(dot(s.vel, s.vel) - 2.0 * gm / norm(s.pos)) / kKmPerSecond;
  EXPECT_NEAR(row[11], u, 1e-12 * u);

  PassageRecord captured = flyby;
  captured.state.vel = {0.0, 0.5 * std::sqrt(2.0 * gm / norm(s.pos)), 0.0};
  const std::string text = passages_row(captured);
  EXPECT_EQ(text.substr(text.size() - 7), ",,,,,,,");
  EXPECT_EQ(cells(text).size(), kColumns);
}

// The fields of a register line that a row can be set against.
struct RegisterLine {
  double time, q_over_r, speed;
  int planet;
  double lon, lat;
};

RegisterLine parse(const std::string& s) {
  return {std::stod(s.substr(0, 12)), std::stod(s.substr(12, 8)), std::stod(s.substr(27, 7)),
          std::stoi(s.substr(34, 5)), std::stod(s.substr(39, 7)), std::stod(s.substr(46, 7))};
}

// Degrees apart on a circle.
double apart(double a, double b) {
  const double d = std::fmod(std::fabs(a - b), 360.0);
  return std::min(d, 360.0 - d);
}

struct TableRun {
  TableRun(int planet, const TypedAsteroid& ast, double years)
      : sim(in, out, dir.path().string()), table((dir.path() / kPassagesFileName).string()) {
    sim.choose_planet(planet);
    sim.accept_asteroid(ast);
    sim.set_total_time(years);
    table.start();
    sim.watch_passages([this](const PassageRecord& r) { table.add(r); });
    sim.run();
    table.close();
  }
  std::vector<std::string> register_lines() const {
    const auto lines = split_lines(dir.read("encuentros.txt"));
    return {lines.begin() + 12, lines.end()};
  }
  std::vector<std::vector<double>> rows() const {
    const auto lines = split_lines(dir.read(kPassagesFileName));
    EXPECT_EQ(lines.at(0), passages_heading());
    std::vector<std::vector<double>> table_rows;
    for (std::size_t k = 1; k < lines.size(); ++k) table_rows.push_back(cells(lines[k]));
    return table_rows;
  }
  TempDir dir;
  std::istringstream in;
  std::ostringstream out;
  Simulation sim;
  PassageTable table;
};

TEST(PassageTable, EveryPassageOfAnEncounterRichRunMatchesItsRegisterLine) {
  // The Earth-crosser a = 1.3, e = 0.3, i = 5 (MOID 41 Earth radii) over 40000 yr.
  const Elements orbit{1.3, 0.3, 5.0, 0.0, 127.6};
  const TableRun run(3, {orbit, 270.0, dialogue_moid(3, orbit)}, 40000.0);
  const auto lines = run.register_lines();
  const auto rows = run.rows();
  ASSERT_GE(lines.size(), 25u);
  ASSERT_EQ(rows.size(), lines.size());
  const double gm = kPlanets[3].mass * kSunGm;
  const double radius = kPlanets[3].radius_km * kAuPerKm;
  const double kms2 = kKmPerSecond * kKmPerSecond;
  for (std::size_t k = 0; k < rows.size(); ++k) {
    SCOPED_TRACE(lines[k]);
    const RegisterLine l = parse(lines[k]);
    const std::vector<double>& row = rows[k];
    ASSERT_EQ(row.size(), kColumns);
    EXPECT_NEAR(row[0], l.time, 0.005 + 1e-9);
    EXPECT_EQ(row[1], l.planet);
    // The register's values from the full state: periapsis of the planetocentric hyperbola,
    // speed there, radiant opposite to the relative velocity.
    const Vec3 r = {row[2], row[3], row[4]};
    const Vec3 w = {row[5], row[6], row[7]};
    const double energy = dot(w, w) / 2.0 - gm / norm(r);
    const double lsq = dot(cross(r, w), cross(r, w));
    const double q = (std::sqrt(gm * gm + 2.0 * lsq * energy) - gm) / (2.0 * energy);
    EXPECT_NEAR(q / radius, l.q_over_r, 0.05 + 1e-9);
    EXPECT_NEAR(std::sqrt(2.0 * (gm / q + energy)) / kKmPerSecond, l.speed, 0.005 + 1e-9);
    const double lat = std::asin(-w[2] / norm(w)) * 180.0 / M_PI;
    const double lon = std::atan2(-w[1], -w[0]) * 180.0 / M_PI;
    EXPECT_LE(apart(lon, l.lon), 0.05 + 1e-4);  // the register's pi is 3.1415926
    EXPECT_NEAR(lat, l.lat, 0.05 + 1e-4);
    // U from the register alone, energy at the periapsis: U^2 = V^2 - 2 gm / q, over the
    // interval the register's rounding leaves.
    const double u = row[11];
    const double u2_low = std::pow(l.speed - 0.005, 2) - 2.0 * gm / ((l.q_over_r - 0.05) * radius) / kms2;
    const double u2_high = std::pow(l.speed + 0.005, 2) - 2.0 * gm / ((l.q_over_r + 0.05) * radius) / kms2;
    EXPECT_GE(u * u, u2_low);
    EXPECT_LE(u * u, u2_high);
    // Far from the planet's surface: b well outside the capture radius.
    EXPECT_GT(row[14], row[17]);
  }
}

TEST(PassageTable, CollisionLiesInsideTheCaptureRadius) {
  // An asteroid aimed at the Earth's centre at 12 km/s, met 0.3 yr after the start.
  const Elements orbit{0.9181785356470258, 0.2106285767590699, 20.135082631116852, 64.87027767165543,
                       238.27732370209986};
  const TableRun run(3, {orbit, 336.7233441185176, dialogue_moid(3, orbit)}, 1000.0);
  EXPECT_NE(run.out.str().find("COLISION CON EL PLANETA!"), std::string::npos);
  const auto rows = run.rows();
  ASSERT_EQ(rows.size(), 1u);
  ASSERT_EQ(run.register_lines().size(), 1u);
  EXPECT_LT(parse(run.register_lines()[0]).q_over_r, 1.0);
  EXPECT_NEAR(rows[0][11], 12.0, 0.01);
  EXPECT_LT(rows[0][14], rows[0][17]);  // b < b_c
  // The focused grazing radius of an Earth passage at 12 km/s: sqrt(1 + 11.19^2 / 12^2).
  EXPECT_NEAR(rows[0][17], std::sqrt(1.0 + 2.0 * kPlanets[3].mass * kSunGm / (kPlanets[3].radius_km * kAuPerKm) /
                                               (rows[0][11] * rows[0][11] * kKmPerSecond * kKmPerSecond)),
              1e-12);
}

}  // namespace
}  // namespace kalventro
