#include "run/simulation.hpp"

#include <cmath>
#include <ostream>

#include "encounter/perturb.hpp"
#include "geometry/planorb.hpp"
#include "geometry/taba.hpp"
#include "kepler/movikep.hpp"
#include "run/ordena.hpp"
#include "run/planets.hpp"

namespace kalventro {

namespace {

constexpr char kDashLine[] = "------------------------------------------------------";
constexpr std::string_view kEvolutionTemplate = "(F12.0,F10.4,F7.4,3F6.1,F11.5,I2)";
constexpr std::string_view kConsoleTemplate = "(F14.0,F11.5)";
// Search distance of every MOID computation (AU): widens its radial window by 3 d and gives up
// on a sample beyond 50 d.
constexpr double kMoidSearchDistance = 100.0;
// An output is due when the steps summed since the last one are within this of the interval
// (yr): the running sum carries rounding, tiempo itself does not.
constexpr double kOutputTolerance = 1e-5;

std::string in_dir(const std::string& dir, const std::string& name) {
  return dir == "." ? name : dir + "/" + name;
}

bool write_evolorb_heading(FileSink& evolorb) {
  write_free(evolorb, {"     t         a       e       i   nodo  ", "argper   MOID pla"});
  return true;
}

}  // namespace

Simulation::Simulation(std::istream& in, std::ostream& out, const std::string& dir)
    : reader_(in),
      console_(out, "la consola"),
      evolorb_(in_dir(dir, "evolorb.txt"), "w"),
      evolorb_heading_(write_evolorb_heading(evolorb_)),
      // Emptied at start-up, so after every run it holds exactly that run's encounters.
      ovalis_(in_dir(dir, "ovalis.in"), "w"),
      register_(in_dir(dir, rec.archi), console_, ovalis_) {
  rec.unir[2] = 0;
  rec.unir[1] = 1;
}

void Simulation::dialogue() {
  write_free(console_, {kDashLine});
  write_free(console_, {"          KALVENTRO"});
  write_free(console_, {"                      version 4"});
  write_free(console_, {kDashLine});
  write_free(console_, {"Calcula encuentros entre un asteroide y un planeta y"});
  write_free(console_, {"permite calcular probabilidad de colision y vida media"});
  write_free(console_, {"del asteroide. Calcula Min. Orbit Intersection Dist."});
  write_free(console_, {"La informacion de encuentros esta en encuentros.txt:"});
  write_free(console_, {"tiempo, distancia, vel, planeta, radiante (long, lati)"});
  write_free(console_, {"Usando ovalis.exe vera la distribucion espacial de"});
  write_free(console_, {"los encuentros. Ver manual en kalventro.html"});
  write_free(console_, {kDashLine});
  write_free(console_, {"   Simulador de encuentros asteroide-planeta, 2026"});
  write_free(console_, {kDashLine});

  int chosen = 0;
  do {
    write_free(console_, {"numero del planeta? (de 1 a 8, Tierra=3)"});
    reader_.read(chosen);
  } while (chosen < 1 || chosen > 8);
  write_free(console_, {"                  Planeta ", znomp[chosen]});
  choose_planet(chosen);
  write_free(console_, {"Detectaremos encuentros hasta ", watch_radius(rhill, npla), " radios planet."});
  write_free(console_, {" "});

  TypedAsteroid ast;
  for (;;) {
    write_free(console_, {"Ahora ingrese los elementos orbitales del asteroide:"});
    write_free(console_, {"a (ua)?"});
    reader_.read(ast.a);
    do {
      write_free(console_, {"e (entre 0 y 1)?"});
      reader_.read(ast.e);
    } while (ast.e < 0.0 || ast.e >= 1.0);
    write_free(console_, {"perihelio, q =", (1.0 - ast.e) * ast.a});
    write_free(console_, {"afelio, Q =", (1.0 + ast.e) * ast.a});
    write_free(console_, {"i (entre 0 y 180)?"});
    reader_.read(ast.i);
    write_free(console_, {"longitud del nodo (entre 0 y 360)?"});
    reader_.read(ast.node);
    write_free(console_, {"argumento del perihelio (entre 0 y 360)?"});
    reader_.read(ast.argper);

    ast.moid = taba(rec, settings.nmuestras, kMoidSearchDistance, s[npla], ast.argper, ast.node,
                    ast.i, ast.e, ast.a);
    write_free(console_, {"...calculo del Minimum Orbit Intersection Distance..."});
    write_free(console_, {"MOID (ua) =", ast.moid});
    write_free(console_, {"MOID (Radios planetarios) =", ast.moid / kAuPerKm / s[npla][8]});

    // Orbits that never come within five Hill radii give no encounters: offer another one.
    if (5.0 * rhill < ast.moid) {
      write_free(console_, {" "});
      write_free(console_, {"       No prefiere otro asteroide? (S/N)"});
      char answer = ' ';
      reader_.read(answer);
      if (answer == 'S' || answer == 's') continue;
    }
    break;
  }

  write_free(console_, {"Ahora ingrese la posicion inicial del asteroide ", "en su orbita (entre 0 y 360):"});
  reader_.read(ast.posini);
  accept_asteroid(ast);
}

void Simulation::choose_planet(int planet) {
  npla = planet;
  settings = kPlanetSettings[npla];
  rec.relativ[2] = settings.step;
  rhill = place_planet(rec, bodies, npla);
}

void Simulation::accept_asteroid(const TypedAsteroid& ast) {
  // The header shows the elements as typed, before the inclination floor of the placement.
  register_.append_header(ast.a, ast.e, ast.i, ast.node, ast.argper, ast.moid, ast.posini,
                          znomp[npla]);
  place_asteroid(rec, bodies, ast.a, ast.e, ast.i, ast.node, ast.argper, ast.posini);
  finish_assembly(rec, bodies);
  moid_last = ast.moid;
}

void Simulation::write_evolution_line(int k, bool new_moid) {
  double inc = 0.0, node = 0.0, argper = 0.0, e = 0.0, a = 0.0;
  planorb(bodies.pos, bodies.vel, k, inc, rec.ddpi, rec.cte[2], rec.pmass, node, argper, e, a);
  if (new_moid) {
    moid_last = taba(rec, settings.nmuestras, kMoidSearchDistance, s[npla], argper, node, inc, e, a);
  }
  write_fixed(evolorb_, kEvolutionTemplate, {tiempo, a, e, inc, node, argper, moid_last, npla});
}

void Simulation::start() {
  // The first lines carry the MOID shown in the dialogue, not a new one.
  for (int k = 2; k <= rec.unir[2]; ++k) write_evolution_line(k, false);
  half = rec.relativ[2] * 0.5;
  write_free(console_, {"Tiempo (a#os),     MOID (ua)"});
  lists.nexc1 = 0;
  lists.nexc2 = 0;
  acum = 0.0;
}

bool Simulation::step() {
  const double dt = rec.relativ[2];
  acum = acum + dt;
  cuenta = cuenta + 1.0;
  tiempo = cuenta * dt;  // a product, never a running sum: no accumulated rounding
  lists.nbaja = 0;
  lists.npar = 0;
  for (int k = 1; k <= rec.unir[2]; ++k) {
    bodies.pos0[k] = bodies.pos[k];
    bodies.vel0[k] = bodies.vel[k];
  }

  movikep(rec, bodies, lists, half, 1, register_);
  perturb(rec, bodies, lists, dt, tiempo, register_);
  movikep(rec, bodies, lists, half, 2, register_);

  // Bodies that hit the planet leave with those found by the drifts.
  for (int p = 1; p <= lists.npar / 2; ++p) lists.lbaja[++lists.nbaja] = lists.lpar[2 * p];
  for (int k = 1; k <= lists.nbaja; ++k) {
    const int slot = lists.lbaja[k];
    ordena(rec, bodies, slot);
    // The slots above the removed one moved down by one.
    for (int m = k + 1; m <= lists.nbaja; ++m) {
      if (lists.lbaja[m] > slot) lists.lbaja[m] -= 1;
    }
  }

  const bool due = dt >= 0.0 ? std::fabs(acum - std::fabs(settings.dtsal)) < kOutputTolerance
                             : std::fabs(acum + std::fabs(settings.dtsal)) < kOutputTolerance;
  if (due) {
    for (int k = 2; k <= rec.unir[2]; ++k) write_evolution_line(k, true);
    write_fixed(console_, kConsoleTemplate, {tiempo, moid_last});
    acum = 0.0;
    return true;
  }
  if (rec.unir[2] <= 1) return false;  // only the planet is left
  double left = settings.tfin - tiempo;
  if (dt < 0.0) left = -left;
  return left > 0.0;
}

long Simulation::advance(long max_steps) {
  long taken = 0;
  while (!ended && taken < max_steps) {
    ended = !step();
    ++taken;
  }
  return taken;
}

void Simulation::run() {
  start();
  while (!ended) ended = !step();
  finish();
}

void Simulation::finish() {
  evolorb_.close();
  ovalis_.close();
}

}  // namespace kalventro
