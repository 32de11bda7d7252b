#include "run/simulation.hpp"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/constants.hpp"
#include "core/planets.hpp"
#include "core/thresholds.hpp"
#include "kepler/osculating_elements.hpp"
#include "kepler/sincos.hpp"
#include "run/run_tables.hpp"
#include "step/drift.hpp"
#include "step/kick.hpp"
#include "system/assembly.hpp"
#include "system/removal.hpp"
#include "textio/lines.hpp"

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

// The first slot of the small bodies: after the planets, and never below 2 (in a run of one planet
// that has left the tables, the asteroid's evolution is no longer written).
int first_asteroid_slot(const Bodies& bodies) { return std::max(2, bodies.planet_count + 1); }

// The retry rule on the MOID (AU) and the planet's Hill radius (AU): beyond five Hill radii the
// orbit gives no encounters.
bool far_from_planet(double moid, double rhill) { return kRetryMoidHillRadii * rhill < moid; }

}  // namespace

double dialogue_moid(int planet, const Elements& typed) {
  return sampled_moid(planet_moid_orbit(planet), typed, kPlanetSettings[planet].moid_samples,
              kMoidSearchDistance);
}

std::string_view drift_routines() { return sincos_family_name(sincos_engine().family); }

double dialogue_hill_radius(int planet) { return planet_hill_radius(planet); }

bool offers_another_asteroid(int planet, const Elements& typed) {
  return far_from_planet(dialogue_moid(planet, typed), dialogue_hill_radius(planet));
}

std::vector<DialogueAnswer> dialogue_answers(int planet, const Elements& orbit, double posini) {
  using Kind = DialogueAnswer::Kind;
  // The order of dialogue() below.
  std::vector<DialogueAnswer> answers = {
      {Kind::Planet, "planet", static_cast<double>(planet)},
      {Kind::Number, "a", orbit.a},
      {Kind::Number, "e", orbit.e},
      {Kind::Number, "i", orbit.i},
      {Kind::Number, "node", orbit.node},
      {Kind::Number, "argper", orbit.argper},
  };
  if (offers_another_asteroid(planet, orbit)) {
    answers.push_back({Kind::KeepAsteroid, "the answer to keep the asteroid", 0.0});
  }
  answers.push_back({Kind::Number, "posini", posini});
  return answers;
}

void Simulation::EventLog::removed(Event event) {
  last_removal = event;
  reg_.removed(event);
}

Simulation::~Simulation() = default;

Simulation::Simulation(std::istream& in, std::ostream& out, const std::string& dir, const RunFiles& files)
    : reader_(in, &std::cerr),
      console_(out, files.console),
      dir_(dir),
      links_(files.links),
      evolorb_(in_dir(dir, "evolorb.txt"), files.links),
      ovalis_(in_dir(dir, "ovalis.in"), files.links),
      register_(in_dir(dir, kRegisterFileName), console_, ovalis_, files.links),
      events_(register_),
      tables_(std::make_unique<Tables>()) {
  tables_->bodies.count = 0;
  tables_->bodies.planet_count = 1;
  // A folder where the files cannot be written is said before the dialogue, not after it;
  // the files themselves are emptied only when the asteroid is accepted (open_files).
  check_writable(in_dir(dir, "evolorb.txt"), files.links);
  check_writable(in_dir(dir, "ovalis.in"), files.links);
}

std::string Simulation::path_of(std::string_view name) const { return in_dir(dir_, std::string(name)); }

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
  const auto present = [this](int planet) {
    return planets_.empty() || std::find(planets_.begin(), planets_.end(), planet) != planets_.end();
  };
  do {
    write_free(console_, {"numero del planeta? (de 1 a 8, Tierra=3)"});
    reader_.read(chosen, "planeta");
  } while (chosen < 1 || chosen > kPlanetCount || !present(chosen));
  write_free(console_, {"                  Planeta ", kPlanetNames[chosen]});
  choose_planet(chosen);
  write_free(console_,
             {"Detectaremos encuentros hasta ", watch_radius(rhill_, chosen_planet_), " radios planet."});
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
      // One write for the whole line: a study's clones warn from several threads at once.
      const std::string line = "kalventro: aviso: " + (warning_label_.empty() ? "" : warning_label_ + ": ") +
                               "e dista menos de 1e-6 de 1: la orbita se toma como la parabola "
                               "del mismo perihelio, no como la elipse escrita\n";
      std::cerr << line << std::flush;
    }
    write_free(console_, {"perihelio, q =", (1.0 - orbit.e) * orbit.a});
    write_free(console_, {"afelio, Q =", (1.0 + orbit.e) * orbit.a});
    write_free(console_, {"i (entre 0 y 180)?"});
    reader_.read(orbit.i, "i");
    write_free(console_, {"longitud del nodo (entre 0 y 360)?"});
    reader_.read(orbit.node, "nodo");
    write_free(console_, {"argumento del perihelio (entre 0 y 360)?"});
    reader_.read(orbit.argper, "argumento del perihelio");

    ast.moid = dialogue_moid(chosen_planet_, orbit);
    write_free(console_, {"...calculo del Minimum Orbit Intersection Distance..."});
    write_free(console_, {"MOID (ua) =", ast.moid});
    write_free(console_, {"MOID (Radios planetarios) =",
                          ast.moid / kAuPerKm / kPlanets[chosen_planet_].radius_km});

    if (far_from_planet(ast.moid, rhill_)) {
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

void Simulation::set_planets(std::vector<int> planets) {
  if (planets.empty()) throw std::invalid_argument("no planet named");
  std::sort(planets.begin(), planets.end());
  for (std::size_t k = 0; k < planets.size(); ++k) {
    if (planets[k] < 1 || planets[k] > kPlanetCount) {
      throw std::invalid_argument("planet " + std::to_string(planets[k]) + " outside 1.." +
                                  std::to_string(kPlanetCount));
    }
    if (k > 0 && planets[k] == planets[k - 1]) {
      throw std::invalid_argument("planet " + std::to_string(planets[k]) + " named twice");
    }
  }
  planets_ = std::move(planets);
}

void Simulation::choose_planet(int planet) {
  chosen_planet_ = planet;
  tables_->settings.planet = kPlanetSettings[chosen_planet_];
  tables_->planet_orbit = planet_moid_orbit(chosen_planet_);
  if (planets_.empty()) {
    rhill_ = place_planet(tables_->bodies, chosen_planet_);
  } else {
    if (std::find(planets_.begin(), planets_.end(), planet) == planets_.end()) {
      throw std::invalid_argument("planet " + std::to_string(planet) + " is not among the planets present");
    }
    rhill_ = place_planets(tables_->bodies, planets_, chosen_planet_);
    // Every planet is stepped as finely as its own settings ask: the smallest step present.
    for (int p : planets_) {
      tables_->settings.planet.step = std::min(tables_->settings.planet.step, kPlanetSettings[p].step);
    }
  }
  base_step_ = tables_->settings.planet.step;
}

void Simulation::accept_asteroid(const TypedAsteroid& ast) {
  open_files();
  // The header shows the elements as typed, before the inclination floor of the placement.
  register_.append_header(ast.orbit, ast.moid, ast.posini, kPlanetNames[chosen_planet_]);
  place_asteroid(tables_->bodies, ast.orbit, ast.posini);
  finish_assembly(tables_->bodies);
  asteroid_ = ast;
  moid_last_ = ast.moid;
}

void Simulation::set_total_time(double years) { tables_->settings.planet.total_time = years; }

void Simulation::set_step_divisor(int divisor) {
  if (divisor < 1 || divisor > kMaxStepDivisor) {
    throw std::invalid_argument("step divisor " + std::to_string(divisor) + " outside 1.." +
                                std::to_string(kMaxStepDivisor));
  }
  // Divided, not multiplied by the reciprocal: by a power of two the step is then exact, and
  // by 1 it is the planet's own to the bit.
  tables_->settings.planet.step = base_step_ / static_cast<double>(divisor);
}

double Simulation::step_size() const { return tables_->settings.planet.step; }

RunEnd Simulation::end() const {
  if (asteroid_gone_) return end_;
  return {Outcome::Survived, time_, static_cast<long>(steps_taken_)};
}

const RunSettings& Simulation::settings() const { return tables_->settings; }
const Bodies& Simulation::bodies() const { return tables_->bodies; }
const StepLists& Simulation::lists() const { return tables_->lists; }

void Simulation::write_evolution_line(int k, bool new_moid) {
  const Tables& t = *tables_;
  const Bodies& bodies = t.bodies;
  const Elements el = osculating_elements_deg(kSunGm, bodies.gm[k], bodies.pos[k], bodies.vel[k]);
  if (new_moid) {
    moid_last_ = sampled_moid(t.planet_orbit, el, t.settings.planet.moid_samples, kMoidSearchDistance);
  }
  write_fixed(evolorb_, kEvolutionTemplate,
              {time_, el.a, el.e, el.i, el.node, el.argper, moid_last_, chosen_planet_});
}

void Simulation::start() {
  Tables& t = *tables_;
  // The first lines carry the MOID shown in the dialogue, not a new one.
  for (int k = first_asteroid_slot(t.bodies); k <= t.bodies.count; ++k) write_evolution_line(k, false);
  half_ = t.settings.planet.step * 0.5;
  write_free(console_, {"Tiempo (a#os),     MOID (ua)"});
  t.lists.skip_first_half.clear();
  t.lists.skip_second_half.clear();
  since_output_ = 0.0;
  started_ = true;
}

void Simulation::refuse_planet_removal() const {
  const Bodies& bodies = tables_->bodies;
  const StepList& removals = tables_->lists.removals;
  // Alone with the Sun, a planet that leaves ends the run as the asteroid's leaving does.
  if (bodies.planet_count <= 1) return;
  for (int k = 1; k <= removals.size(); ++k) {
    const int slot = removals[k];
    if (slot > bodies.planet_count) continue;
    const int planet = bodies.planet_number[bodies.identity[slot]];
    std::string name(kPlanetNames[planet]);
    name.erase(name.find_last_not_of(' ') + 1);
    throw BrokenRun("el planeta " + name + " saldria de la integracion (choque con el Sol o eyeccion) en t = " +
                    std::to_string(time_) + " a#os: la integracion no es valida y se detiene");
  }
}

void Simulation::note_removal() {
  const Tables& t = *tables_;
  if (asteroid_gone_ || t.bodies.count > t.bodies.planet_count) return;
  asteroid_gone_ = true;
  end_.time = time_;
  end_.step = static_cast<long>(steps_taken_);
  if (t.lists.collision_pairs.size() > 0) {
    end_.outcome = Outcome::Collided;
  } else {
    end_.outcome = events_.last_removal == Event::SunCollision ? Outcome::Sun : Outcome::Ejected;
  }
}

bool Simulation::step() {
  Tables& t = *tables_;
  begin_step();
  // First half drift, kick, second half drift.
  drift_half_step(t.settings, t.bodies, t.lists, half_, 1, events_);
  kick();
  drift_half_step(t.settings, t.bodies, t.lists, half_, 2, events_);
  return end_step();
}

void Simulation::begin_step() {
  advance_clock();
  Bodies& bodies = tables_->bodies;
  for (int k = 1; k <= bodies.count; ++k) {
    bodies.pos0[k] = bodies.pos[k];
    bodies.vel0[k] = bodies.vel[k];
  }
}

void Simulation::kick() {
  Tables& t = *tables_;
  kick_step(t.settings, t.bodies, t.lists, t.settings.planet.step, time_, events_);
}

bool Simulation::end_step() {
  Bodies& bodies = tables_->bodies;
  StepLists& lists = tables_->lists;
  // Bodies that hit the planet leave with those found by the drifts.
  StepList& removals = lists.removals;
  refuse_planet_removal();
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
    for (int k = first_asteroid_slot(bodies); k <= bodies.count; ++k) write_evolution_line(k, true);
    write_fixed(console_, kConsoleTemplate, {time_, moid_last_});
    since_output_ = 0.0;
    return true;
  }
  // The run ends when only the planets are left (only one body, when a lone planet has left), or
  // after the first step without an output that reaches the total time.
  ended_ = bodies.count <= std::max(1, bodies.planet_count) || !time_left();
  return !ended_;
}

long Simulation::advance(long max_steps) {
  long taken = 0;
  while (!ended_ && taken < max_steps) {
    step();
    ++taken;
  }
  return taken;
}

void Simulation::run(const StepHook& between_steps, long every) {
  if (!started_) start();
  long steps = 0;
  while (!ended_) {
    step();
    if (between_steps && ++steps % every == 0) between_steps();
  }
  finish();
}

void Simulation::enter_lanes(LaneKey) {
  // Its own step would find this list emptied by the kick before the second drift reads it.
  tables_->lists.skip_second_half.clear();
}

namespace {

// Slots 1..P and the asteroid's slot after them, set from a lane's bodies.
void set_slots(const LanePair& lanes, SlotVec3& pos, SlotVec3& vel, SlotReal* dist) {
  const int asteroid = lanes.planet_count + 1;
  for (int k = 1; k <= asteroid; ++k) {
    const LaneBody& body = k < asteroid ? lanes.planets[k - 1] : lanes.asteroid;
    pos[k] = body.pos;
    vel[k] = body.vel;
    if (dist != nullptr) (*dist)[k] = body.dist;
  }
}

}  // namespace

void Simulation::hand_back(LaneKey, const LanePair& now, const LanePair& start) {
  Bodies& bodies = tables_->bodies;
  set_slots(now, bodies.pos, bodies.vel, &bodies.dist);
  set_slots(start, bodies.pos0, bodies.vel0, nullptr);
}

void Simulation::retake_from(LaneKey, const LanePair& start) {
  Bodies& bodies = tables_->bodies;
  set_slots(start, bodies.pos, bodies.vel, &bodies.dist);
}

void Simulation::finish() {
  evolorb_.close();
  ovalis_.close();
}

}  // namespace kalventro
