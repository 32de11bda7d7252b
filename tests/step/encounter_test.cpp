// Close encounters through the real loop: a constructed flyby against its two-body values, a
// collision, a fast passage past Mercury, and a typed Earth-crosser against an independent
// integration.
#include "step/encounter.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "core/constants.hpp"
#include "core/planets.hpp"
#include "core/vec3.hpp"
#include "run/simulation.hpp"
#include "run/testing.hpp"
#include "support/reference.hpp"
#include "support/temp_dir.hpp"

namespace kalventro {
namespace {

using testing::PassageFound;
using testing::Reference;
using testing::SimulationAccess;
using testing::split_lines;
using testing::TempDir;
using testing::ThreeBody;


// The fields of one encounter (or collision) line.
struct Line {
  double time, q_over_r, angle, speed;
  int planet;
  double lon, lat, sigma;
};

Line parse(const std::string& s) {
  Line l{};
  l.time = std::stod(s.substr(0, 12));
  l.q_over_r = std::stod(s.substr(12, 8));
  l.angle = std::stod(s.substr(20, 7));
  l.speed = std::stod(s.substr(27, 7));
  l.planet = std::stoi(s.substr(34, 5));
  l.lon = std::stod(s.substr(39, 7));
  l.lat = std::stod(s.substr(46, 7));
  l.sigma = s.size() >= 63 ? std::stod(s.substr(53, 10)) : 0.0;
  return l;
}

// Register lines after the run's header block.
std::vector<std::string> register_records(const TempDir& dir) {
  auto lines = split_lines(dir.read("encuentros.txt"));
  return {lines.begin() + 12, lines.end()};
}

// A run with a planet placed and an asteroid whose state the test sets itself.
struct FlybyRun {
  explicit FlybyRun(int planet) : sim(in, out, dir.path().string()) {
    sim.choose_planet(planet);
    sim.accept_asteroid({{{3.0, 0.1, 10.0, 0.0, 0.0}, 0.0}, 0.0});
    sim.start();
  }

  // Puts the asteroid on the planetocentric hyperbola whose periapsis, at distance q (AU)
  // along the unit vector u with relative speed vq (AU/yr) along the unit vector t, is reached
  // at time tq (yr). The state at time 0 comes from an accurate backward integration.
  void aim(double q, double vq, const Vec3& u, const Vec3& t, double tq) {
    Reference ref(kSunGm, sim.bodies().gm[1]);
    ThreeBody s{sim.bodies().pos[1], sim.bodies().vel[1], sim.bodies().pos[1], sim.bodies().vel[1]};
    s.xa = {s.xa[0] + 10.0, s.xa[1], s.xa[2]};  // carry the planet alone to tq
    double time = 0.0;
    ref.advance(s, time, tq);
    for (int c = 0; c < 3; ++c) {
      s.xa[c] = s.xp[c] + q * u[c];
      s.va[c] = s.vp[c] + vq * t[c];
    }
    ref.advance(s, time, -tq);
    Bodies& bodies = SimulationAccess::bodies(sim);
    bodies.pos[2] = s.xa;
    bodies.vel[2] = s.va;
    bodies.dist[2] = norm(s.xa);
    periapsis_state = s;
  }

  TempDir dir;
  std::istringstream in;
  std::ostringstream out;
  Simulation sim;
  ThreeBody periapsis_state{};
};

// The radiant (deg) of a relative velocity w: the direction opposite to it.
void radiant(const Vec3& w, double& lon, double& lat) {
  const double v = norm(w);
  lat = std::asin(-w[2] / v) * 180.0 / M_PI;
  lon = std::atan2(-w[1], -w[0]) * 180.0 / M_PI;
  if (lon < 0.0) lon += 360.0;
}

TEST(Encounter, ConstructedFlybyIsRecordedOnceWithItsTwoBodyValues) {
  FlybyRun run(3);
  Simulation& sim = run.sim;
  const double gm = sim.bodies().gm[1];
  const double radius = sim.bodies().radius[1];
  // Periapsis half a Hill radius from the Earth at 20 km/s, 0.053 yr after the start: the
  // asteroid starts about 20 Hill radii away. It moves outwards from the Sun relative to the
  // Earth (so it stays bound to the Sun), and its periapsis lies above the ecliptic.
  const double q = 0.005;
  const double vq = 20.0 * kKmPerSecond;
  const Vec3& xp = sim.bodies().pos[1];
  const Vec3 t = {xp[0] / norm(xp), xp[1] / norm(xp), xp[2] / norm(xp)};
  const Vec3 side = {-t[1], t[0], 0.0};  // in the ecliptic, perpendicular to t
  const double sn = norm(side);
  const Vec3 u = {0.6 * side[0] / sn, 0.6 * side[1] / sn, 0.8};
  run.aim(q, vq, u, t, 0.053);
  sim.advance(10);  // 0.2 yr
  ASSERT_FALSE(sim.ended());

  const auto records = register_records(run.dir);
  ASSERT_EQ(records.size(), 1u);
  const Line l = parse(records[0]);
  const double sigma = std::sqrt(1.0 + 2.0 * gm / (vq * vq * radius));
  std::printf("two-body: q/R %.2f, V 20.00 km/s, sigma/R %.4f\nrecorded: %s\n", q / radius, sigma,
              records[0].c_str());
  EXPECT_NEAR(l.time, 0.053, 0.01);
  EXPECT_NEAR(l.q_over_r, q / radius, 0.05 + 1e-4 * q / radius);
  EXPECT_NEAR(l.speed, 20.0, 0.005 + 1e-4 * 20.0);
  EXPECT_NEAR(l.sigma, sigma, 0.005);
  EXPECT_EQ(l.planet, 3);
  // The radiant is the direction the asteroid comes from: opposite to its relative velocity.
  double lon = 0.0, lat = 0.0;
  radiant(t, lon, lat);
  EXPECT_NEAR(l.lon, lon, 0.25);
  EXPECT_NEAR(l.lat, lat, 0.25);
  // The same line on the screen, and its two numbers in the plot file.
  EXPECT_NE(run.out.str().find(records[0]), std::string::npos);
  sim.finish();
  const auto plot = split_lines(run.dir.read("ovalis.in"));
  ASSERT_EQ(plot.size(), 1u);
  double plot_q = 0.0, plot_angle = 0.0;
  std::istringstream(plot[0]) >> plot_q >> plot_angle;
  EXPECT_NEAR(plot_q, l.q_over_r, 0.05);
  double deg = plot_angle * 180.0 / 3.1415926;
  if (deg < 0.0) deg += 360.0;
  EXPECT_NEAR(deg, l.angle, 0.05);
  // The periapsis lies in the vertical plane through the orbit's line of nodes, 53.13 degrees
  // (asin 0.8) above the ecliptic: that elevation is the position angle.
  EXPECT_NEAR(l.angle, std::asin(0.8) * 180.0 / M_PI, 0.15);
}

TEST(Encounter, HeadOnPassageCollidesAndEndsTheRun) {
  FlybyRun run(3);
  Simulation& sim = run.sim;
  const double gm = sim.bodies().gm[1];
  const double radius = sim.bodies().radius[1];
  const double q = 0.3 * radius;
  const double vinf = 15.0 * kKmPerSecond;
  const double vq = std::sqrt(vinf * vinf + 2.0 * gm / q);
  run.aim(q, vq, {1.0, 0.0, 0.0}, {0.0, 0.6, 0.8}, 0.031);
  const long taken = sim.advance(100);
  EXPECT_TRUE(sim.ended());
  EXPECT_EQ(sim.bodies().count, 1);
  EXPECT_LT(taken, 5);
  sim.finish();

  const auto records = register_records(run.dir);
  ASSERT_EQ(records.size(), 1u);  // the encounter line and nothing else
  const Line l = parse(records[0]);
  EXPECT_LT(l.q_over_r, 1.0);
  const auto console = split_lines(run.out.str());
  const auto at = std::find(console.begin(), console.end(), records[0]);
  ASSERT_NE(at, console.end());
  ASSERT_LT(at + 2, console.end());
  const Line c = parse(*(at + 1));
  EXPECT_EQ((at + 1)->size(), 53u);
  EXPECT_EQ(c.time, l.time);
  EXPECT_EQ(c.q_over_r, l.q_over_r);
  EXPECT_GE(c.angle, -3.1415927);  // radians, signed
  EXPECT_LE(c.angle, 3.1415927);
  // Impact speed at the planet's surface from the planetocentric energy.
  const double impact = std::sqrt(vinf * vinf + 2.0 * gm / radius) / kKmPerSecond;
  EXPECT_NEAR(c.speed, impact, 0.02);
  EXPECT_EQ(*(at + 2), " COLISION CON EL PLANETA!");
}

TEST(Encounter, SpeedAbove9999KmPerSecondIsWrittenAs9999) {
  // A retrograde asteroid meeting Mercury head on: about 105 km/s relative, yet bound to the Sun.
  FlybyRun run(1);
  Simulation& sim = run.sim;
  const Vec3& vp = sim.bodies().vel[1];
  const double vpn = norm(vp);
  const Vec3 t = {-vp[0] / vpn, -vp[1] / vpn, -vp[2] / vpn};
  const Vec3 xp = sim.bodies().pos[1];
  const Vec3 u = {xp[0] / norm(xp), xp[1] / norm(xp), xp[2] / norm(xp)};
  run.aim(0.0004, 105.0 * kKmPerSecond, u, t, 0.006);
  sim.advance(5);
  const auto records = register_records(run.dir);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].substr(27, 7), "  99.99");
}

// The Earth-crosser a 1.3, e 0.3, i 5, node 0, argper 127.6, start 270, typed in the dialogue;
// its first passage comes at year 31.
struct TypedEarthCrosser {
  TypedEarthCrosser()
      : in("3\n1.3\n0.3\n5\n0\n127.6\n270\n"), sim(in, out, dir.path().string()) {
    sim.dialogue();
    sim.start();
  }
  TempDir dir;
  std::istringstream in;
  std::ostringstream out;
  Simulation sim;
};

TEST(Encounter, FirstPassageOfATypedEarthCrosserAgreesWithAnIndependentIntegration) {
  TypedEarthCrosser run;
  Simulation& sim = run.sim;
  const TempDir& dir = run.dir;
  ThreeBody start{sim.bodies().pos[1], sim.bodies().vel[1], sim.bodies().pos[2], sim.bodies().vel[2]};
  const double rh = 0.0100451;
  while (!sim.ended() && register_records(dir).empty() && sim.time() < 100.0) sim.advance(50);
  const auto records = register_records(dir);
  ASSERT_FALSE(records.empty());
  const Line l = parse(records[0]);

  Reference ref(kSunGm, sim.bodies().gm[1], 1e-3);
  const PassageFound p = ref.first_minimum(start, 0.0, 100.0, rh);
  ASSERT_TRUE(p.found);
  const double radius = sim.bodies().radius[1];
  const double gm = sim.bodies().gm[1];
  const double q_over_r = p.q / radius;
  const double speed = p.speed / kKmPerSecond;
  const double sigma = std::sqrt(1.0 + 2.0 * gm / (p.speed * p.speed * radius));
  std::printf("reference: t %.4f yr, q/R %.2f, V %.3f km/s, sigma/R %.4f\n", p.time, q_over_r,
              speed, sigma);
  std::printf("recorded:  %s\n", records[0].c_str());
  EXPECT_NEAR(l.time, p.time, 0.01);
  EXPECT_NEAR(l.q_over_r, q_over_r, 0.01 * q_over_r);
  EXPECT_NEAR(l.speed, speed, 0.005 * speed);
  EXPECT_NEAR(l.sigma, sigma, 0.01 * sigma);
}

TEST(Encounter, RegisterConsoleAndPlotFileAgreeLineForLine) {
  TypedEarthCrosser run;
  Simulation& sim = run.sim;
  const TempDir& dir = run.dir;
  sim.advance(40000);  // 800 years
  sim.finish();
  const auto records = register_records(dir);
  ASSERT_GE(records.size(), 4u);
  std::vector<std::string> shown;
  for (const auto& line : split_lines(run.out.str())) {
    if (line.size() == 63) shown.push_back(line);
  }
  EXPECT_EQ(shown, records);
  const auto plot = split_lines(dir.read("ovalis.in"));
  ASSERT_EQ(plot.size(), records.size());
  for (size_t n = 0; n < plot.size(); ++n) {
    double q = 0.0, angle = 0.0;
    std::istringstream(plot[n]) >> q >> angle;
    const Line l = parse(records[n]);
    EXPECT_NEAR(q, l.q_over_r, 0.05 + 1e-9);
    double deg = angle * 180.0 / 3.1415926;
    if (deg < 0.0) deg += 360.0;
    EXPECT_NEAR(deg, l.angle, 0.05 + 1e-9);
  }
}

}  // namespace
}  // namespace kalventro

namespace kalventro {
namespace {

// Fast passages whose minimum lies right after a step boundary (inside the first tenth of the
// step) or right before it (inside the previous step's last piece, which has no passage
// test): an Earth-crosser on a retrograde orbit meets the Earth at 60 km/s.
struct FastCase {
  const char* name;
  double offset;  // periapsis time relative to the step boundary at 0.06 yr, yr
  double q;       // periapsis distance, Earth radii
};

class FastEncounter : public ::testing::TestWithParam<FastCase> {};

// Aims the run's asteroid against the Earth's motion at 60 km/s far from it, to pass at
// q_radii Earth radii at time tq (yr). Returns the periapsis distance (AU).
double aim_head_on(FlybyRun& run, double q_radii, double tq) {
  const Simulation& sim = run.sim;
  const double gm = sim.bodies().gm[1];
  const Vec3& vp = sim.bodies().vel[1];
  const double vpn = norm(vp);
  const Vec3 t = {-vp[0] / vpn, -vp[1] / vpn, -vp[2] / vpn};  // against the Earth's motion
  const double q = q_radii * sim.bodies().radius[1];
  const double vinf = 60.0 * kKmPerSecond;
  run.aim(q, std::sqrt(vinf * vinf + 2.0 * gm / q), {0.0, 0.0, 1.0}, t, tq);
  return q;
}

TEST_P(FastEncounter, IsRecordedOnceAndAgreesWithTheReference) {
  const FastCase c = GetParam();
  FlybyRun run(3);
  Simulation& sim = run.sim;
  const double radius = sim.bodies().radius[1];
  const double gm = sim.bodies().gm[1];
  const double tq = 0.06 + c.offset;
  aim_head_on(run, c.q, tq);
  const ThreeBody start{sim.bodies().pos[1], sim.bodies().vel[1], sim.bodies().pos[2], sim.bodies().vel[2]};
  sim.advance(8);
  const auto records = register_records(run.dir);
  ASSERT_EQ(records.size(), 1u) << c.name;
  const Line l = parse(records[0]);

  const PassageFound p = Reference(kSunGm, gm, 1e-3).first_minimum(start, 0.0, 0.2, 0.0100451);
  ASSERT_TRUE(p.found);
  EXPECT_NEAR(p.time, tq, 1e-4);
  EXPECT_NEAR(l.time, p.time, 0.01);
  EXPECT_NEAR(l.q_over_r, p.q / radius, 0.01 * p.q / radius);
  EXPECT_NEAR(l.speed, p.speed / kKmPerSecond, 0.005 * p.speed / kKmPerSecond);
  const double sigma = std::sqrt(1.0 + 2.0 * gm / (p.speed * p.speed * radius));
  EXPECT_NEAR(l.sigma, sigma, 0.01 * sigma);
}

INSTANTIATE_TEST_SUITE_P(
    Boundaries, FastEncounter,
    ::testing::Values(FastCase{"after_boundary", 0.0002, 60.0},
                      FastCase{"before_boundary", -0.00002, 60.0},
                      FastCase{"deep_after_boundary", 0.0001, 12.0}),
    [](const ::testing::TestParamInfo<FastCase>& p) { return std::string(p.param.name); });

TEST(FastEncounter, HeadOnAt60KmPerSecondCollides) {
  FlybyRun run(3);
  Simulation& sim = run.sim;
  aim_head_on(run, 0.5, 0.06 + 0.0002);
  sim.advance(8);
  EXPECT_TRUE(sim.ended());
  EXPECT_EQ(sim.bodies().count, 1);
  const auto records = register_records(run.dir);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_LT(parse(records[0]).q_over_r, 1.0);
  EXPECT_NE(run.out.str().find(" COLISION CON EL PLANETA!"), std::string::npos);
}

}  // namespace
}  // namespace kalventro
