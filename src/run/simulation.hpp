// One run: the set-up dialogue, the assembled system and the main integration loop.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>

#include "encounter/register.hpp"
#include "run/assembly.hpp"
#include "run/state.hpp"
#include "textio/lines.hpp"
#include "textio/reader.hpp"

namespace kalventro {

// The asteroid as typed in the dialogue (angles in degrees) and the MOID shown for it.
struct TypedAsteroid {
  double a = 0.0;       // AU
  double e = 0.0;
  double i = 0.0;       // deg
  double node = 0.0;    // deg
  double argper = 0.0;  // deg
  double posini = 0.0;  // starting mean anomaly, deg
  double moid = 0.0;    // AU
};

class Simulation {
 public:
  // Sets the shared records, opens evolorb.txt (writing its heading) and ovalis.in in the folder
  // dir; console lines go to out and answers are read from in.
  Simulation(std::istream& in, std::ostream& out, const std::string& dir = ".");

  // The whole set-up dialogue, with the planet and the asteroid placed as it goes.
  void dialogue();

  // Set-up without the dialogue (tests, benchmarks): the planet, then the asteroid with its
  // register header, as the dialogue would place them.
  void choose_planet(int npla);
  void accept_asteroid(const TypedAsteroid& asteroid);

  // The evolution lines at tiempo = 0 and the console heading; call once before stepping.
  void start();

  // One step of the main loop, its removals and its output; false once the run has ended.
  bool step();

  // Steps until the run ends or max_steps steps were taken; returns the steps taken.
  long advance(long max_steps);

  // The whole run after set-up: start, every step, and the files closed.
  void run();

  // Closes every file still open.
  void finish();

  // State of the run, open to tests and benchmarks.
  Records rec;
  Bodies bodies;
  StepLists lists;
  int npla = 0;
  PlanetSettings settings{};
  double rhill = 0.0;         // the planet's Hill radius from the set-up, AU
  double tiempo = 0.0;        // yr; within a step, the time at its end
  double cuenta = 0.0;        // steps taken, counted in floating point
  double acum = 0.0;          // sum of the steps since the last output, yr
  double half = 0.0;          // half step, yr
  double moid_last = 0.0;     // MOID last computed, AU
  bool ended = false;

 private:
  void place_asteroid_and_finish(const TypedAsteroid& asteroid);
  // planorb of slot k, a fresh MOID when asked (else the last one), one line of evolorb.txt.
  void write_evolution_line(int k, bool new_moid);

  ConsoleReader reader_;
  StreamSink console_;
  FileSink evolorb_;
  bool evolorb_heading_;  // written before ovalis.in is opened, as the start-up order has it
  FileSink ovalis_;
  EncounterRegister register_;
};

}  // namespace kalventro
