#include "run/simulation.hpp"

#include <cmath>
#include <iostream>
#include <ostream>

#include "core/constants.hpp"
#include "core/planets.hpp"
#include "kepler/osculating_elements.hpp"
#include "step/drift.hpp"
#include "step/kick.hpp"
#include "system/assembly.hpp"
#include "system/removal.hpp"

namespace kalventro {

namespace {

constexpr char kDashLine[] = "------------------------------------------------------";
constexpr std::string_view kEvolutionTemplate = "(F12.0,F10.4,F7.4,3F6.1,F11.5,I2)";
constexpr std::string_view kConsoleTemplate = "(F14.0,F11.5)";
// Search distance of every MOID computation (AU): widens its radial window by 3 d and gives up
// on a sample beyond 50 d.
constexpr double kMoidSearchDistance = 100.0;

std::string in_dir(const std::string& dir, const std::string& name) {
  return dir == "." ? name : dir + "/" + name;
}


}  // namespace

double dialogue_moid(int planet, const Elements& typed) {
  return sampled_moid(planet_moid_orbit(planet), typed, kPlanetSettings[planet].moid_samples,
              kMoidSearchDistance);
}

bool offers_another_asteroid(double moid, double rhill) { return 5.0 * rhill < moid; }

void Simulation::EventLog::removed(Event event) {
  last_removal = event;
  reg_.removed(event);
}

Simulation::Simulation(std::istream& in, std::ostream& out, const std::string& dir)
    : reader_(in, &std::cerr),
      console_(out, "la consola"),
      evolorb_(in_dir(dir, "evolorb.txt")),
      ovalis_(in_dir(dir, "ovalis.in")),
      register_(in_dir(dir, kRegisterFileName), console_, ovalis_),
      events_(register_) {
  bodies.count = 0;
  bodies.planet_count = 1;
  // A folder where the files cannot be written is said before the dialogue, not after it;
  // the files themselves are emptied only when the asteroid is accepted (open_files).
  check_writable(in_dir(dir, "evolorb.txt"));
  check_writable(in_dir(dir, "ovalis.in"));
}

void Simulation::open_files() {
  evolorb_.open("w");
  write_free(evolorb_, {"     t         a       e       i   nodo  ", "argper   MOID pla"});
  // Emptied at the start of every run, so that it holds exactly that run's encounters.
  ovalis_.open("w");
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
    reader_.read(chosen, "planeta");
  } while (chosen < 1 || chosen > 8);
  write_free(console_, {"                  Planeta ", kPlanetNames[chosen]});
  choose_planet(chosen);
  write_free(console_, {"Detectaremos encuentros hasta ", watch_radius(rhill, chosen_planet), " radios planet."});
  write_free(console_, {" "});

  TypedAsteroid ast;
  for (;;) {
    write_free(console_, {"Ahora ingrese los elementos orbitales del asteroide:"});
    write_free(console_, {"a (ua)?"});
    Elements& orbit = ast.orbit;
    reader_.read(orbit.a, "a");
    do {
      write_free(console_, {"e (entre 0 y 1)?"});
      reader_.read(orbit.e, "e");
    } while (orbit.e < 0.0 || orbit.e >= 1.0);
    if (1.0 - orbit.e < kParabolicWindow) {
      // Placed from its perihelion distance and time, such an orbit starts on the parabola:
      // zero energy, so the ellipse typed is not the one integrated.
      std::cerr << "kalventro: aviso: e dista menos de 1e-6 de 1: la orbita se toma como la parabola "
                   "del mismo perihelio, no como la elipse escrita"
                << std::endl;
    }
    write_free(console_, {"perihelio, q =", (1.0 - orbit.e) * orbit.a});
    write_free(console_, {"afelio, Q =", (1.0 + orbit.e) * orbit.a});
    write_free(console_, {"i (entre 0 y 180)?"});
    reader_.read(orbit.i, "i");
    write_free(console_, {"longitud del nodo (entre 0 y 360)?"});
    reader_.read(orbit.node, "nodo");
    write_free(console_, {"argumento del perihelio (entre 0 y 360)?"});
    reader_.read(orbit.argper, "argumento del perihelio");

    ast.moid = dialogue_moid(chosen_planet, orbit);
    write_free(console_, {"...calculo del Minimum Orbit Intersection Distance..."});
    write_free(console_, {"MOID (ua) =", ast.moid});
    write_free(console_, {"MOID (Radios planetarios) =",
                          ast.moid / kAuPerKm / kPlanets[chosen_planet].radius_km});

    if (offers_another_asteroid(ast.moid, rhill)) {
      write_free(console_, {" "});
      write_free(console_, {"       No prefiere otro asteroide? (S/N)"});
      char answer = ' ';
      reader_.read(answer, "respuesta");
      if (answer == 'S' || answer == 's') continue;
    }
    break;
  }

  write_free(console_, {"Ahora ingrese la posicion inicial del asteroide ", "en su orbita (entre 0 y 360):"});
  reader_.read(ast.posini, "posicion inicial");
  accept_asteroid(ast);
}

void Simulation::choose_planet(int planet) {
  chosen_planet = planet;
  settings.planet = kPlanetSettings[chosen_planet];
  planet_orbit_ = planet_moid_orbit(chosen_planet);
  rhill = place_planet(bodies, chosen_planet);
}

void Simulation::accept_asteroid(const TypedAsteroid& ast) {
  open_files();
  // The header shows the elements as typed, before the inclination floor of the placement.
  register_.append_header(ast.orbit, ast.moid, ast.posini, kPlanetNames[chosen_planet]);
  place_asteroid(bodies, ast.orbit, ast.posini);
  finish_assembly(bodies);
  moid_last = ast.moid;
}

void Simulation::set_total_time(double years) { settings.planet.total_time = years; }

RunEnd Simulation::end() const {
  if (asteroid_gone_) return end_;
  return {Outcome::Survived, tiempo, static_cast<long>(steps_taken)};
}

void Simulation::write_evolution_line(int k, bool new_moid) {
  const Elements el = osculating_elements_deg(kSunGm, bodies.gm[k], bodies.pos[k], bodies.vel[k]);
  if (new_moid) {
    moid_last = sampled_moid(planet_orbit_, el, settings.planet.moid_samples, kMoidSearchDistance);
  }
  write_fixed(evolorb_, kEvolutionTemplate,
              {tiempo, el.a, el.e, el.i, el.node, el.argper, moid_last, chosen_planet});
}

void Simulation::start() {
  // The first lines carry the MOID shown in the dialogue, not a new one.
  for (int k = 2; k <= bodies.count; ++k) write_evolution_line(k, false);
  half = settings.planet.step * 0.5;
  write_free(console_, {"Tiempo (a#os),     MOID (ua)"});
  lists.skip_first_half.clear();
  lists.skip_second_half.clear();
  since_output = 0.0;
}

void Simulation::note_removal() {
  if (asteroid_gone_ || bodies.count > bodies.planet_count) return;
  asteroid_gone_ = true;
  end_.time = tiempo;
  end_.step = static_cast<long>(steps_taken);
  if (lists.collision_pairs.size() > 0) {
    end_.outcome = Outcome::Collided;
  } else {
    end_.outcome = events_.last_removal == Event::SunCollision ? Outcome::Sun : Outcome::Ejected;
  }
}

bool Simulation::step() {
  begin_step();
  // First half drift, kick, second half drift.
  drift_half_step(settings, bodies, lists, half, 1, events_);
  kick();
  drift_half_step(settings, bodies, lists, half, 2, events_);
  return end_step();
}

void Simulation::begin_step() {
  advance_clock();
  for (int k = 1; k <= bodies.count; ++k) {
    bodies.pos0[k] = bodies.pos[k];
    bodies.vel0[k] = bodies.vel[k];
  }
}

void Simulation::kick() { kick_step(settings, bodies, lists, settings.planet.step, tiempo, events_); }

bool Simulation::end_step() {
  // Bodies that hit the planet leave with those found by the drifts.
  StepList& removals = lists.removals;
  for (int p = 1; p <= lists.collision_pairs.size() / 2; ++p) {
    removals.add(lists.collision_pairs[2 * p]);
  }
  for (int k = 1; k <= removals.size(); ++k) {
    const int slot = removals[k];
    remove_slot(bodies, slot);
    // The slots above the removed one moved down by one.
    for (int m = k + 1; m <= removals.size(); ++m) {
      if (removals[m] > slot) removals[m] -= 1;
    }
  }
  if (removals.size() > 0) note_removal();

  if (output_due()) {
    for (int k = 2; k <= bodies.count; ++k) write_evolution_line(k, true);
    write_fixed(console_, kConsoleTemplate, {tiempo, moid_last});
    since_output = 0.0;
    return true;
  }
  if (bodies.count <= 1) return false;  // only the planet is left
  return time_left();
}

long Simulation::advance(long max_steps) {
  long taken = 0;
  while (!ended && taken < max_steps) {
    ended = !step();
    ++taken;
  }
  return taken;
}

void Simulation::run(const StepHook& between_steps, long every) {
  start();
  long steps = 0;
  while (!ended) {
    ended = !step();
    if (between_steps && ++steps % every == 0) between_steps();
  }
  finish();
}

void Simulation::finish() {
  evolorb_.close();
  ovalis_.close();
}

}  // namespace kalventro
