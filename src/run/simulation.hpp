// One run: the set-up dialogue, the assembled system and the main integration loop.
#pragma once

#include <cmath>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>

#include "core/elements.hpp"
#include "core/events.hpp"
#include "geometry/moid.hpp"
#include "system/state.hpp"
#include "textio/lines.hpp"
#include "textio/reader.hpp"
#include "textio/register.hpp"

namespace kalventro {

// The asteroid as typed in the dialogue and the MOID shown for it.
struct TypedAsteroid {
  Elements orbit;       // a (AU), e, angles in degrees, as typed
  double posini = 0.0;  // starting mean anomaly, deg
  double moid = 0.0;    // AU
};

// The MOID (AU) the dialogue shows for an asteroid orbit typed with planet 1..8: the search
// every output of the run makes too.
double dialogue_moid(int planet, const Elements& typed);

// The dialogue offers to take another asteroid when the orbit never comes within five Hill
// radii (AU) of the planet's: it would give no encounters.
bool offers_another_asteroid(double moid, double rhill);

// How a run ended: the outcome, and the time (yr) and step of the asteroid's removal, or of the
// last step when it survived.
struct RunEnd {
  Outcome outcome = Outcome::Survived;
  double time = 0.0;
  long step = 0;
};

class Simulation {
 public:
  // A run in the folder dir: console lines go to out and answers are read from in. Checks that
  // evolorb.txt and ovalis.in can be written there (WriteError when not), but empties them only
  // once the asteroid is accepted: a run whose dialogue ends unanswered leaves the last run's
  // files as they were.
  Simulation(std::istream& in, std::ostream& out, const std::string& dir = ".");

  // The whole set-up dialogue, with the planet and the asteroid placed as it goes.
  void dialogue();

  // Set-up without the dialogue (tests, benchmarks): the planet, then the asteroid with its
  // files opened and its register header, as the dialogue would place them.
  void choose_planet(int planet);
  void accept_asteroid(const TypedAsteroid& asteroid);

  // A total time (yr) shorter than the planet's, for a study; call after the planet is chosen.
  // The run then stops at the first step that reaches it, as it would at the planet's own.
  void set_total_time(double years);

  // The evolution lines at time 0 and the console heading; call once before stepping.
  void start();

  // One step of the main loop, its removals and its output; false once the run has ended.
  bool step();

  // Steps until the run ends or max_steps steps were taken; returns the steps taken.
  long advance(long max_steps);

  // Called between steps, every `every` steps: a study's coordinator answering its workers, a
  // progress display. It sees the run as it stands and must not change it.
  using StepHook = std::function<void()>;

  // The whole run after set-up: start, every step, and the files closed.
  void run(const StepHook& between_steps = {}, long every = 4096);

  // Closes every file still open.
  void finish();

  // How the run ended: the removal's outcome, time and step once the asteroid is gone;
  // before that Survived, with the time and number of the last step taken.
  RunEnd end() const;

  // State of the run, open to tests and benchmarks.
  RunSettings settings;
  Bodies bodies;
  StepLists lists;
  int chosen_planet = 0;               // the chosen planet, 1..8
  double rhill = 0.0;         // the planet's Hill radius from the set-up, AU
  double tiempo = 0.0;        // yr; within a step, the time at its end
  double steps_taken = 0.0;        // steps taken, counted in floating point
  double since_output = 0.0;          // sum of the steps since the last output, yr
  double half = 0.0;          // half step, yr
  double moid_last = 0.0;     // MOID last computed, AU
  bool ended = false;

 private:
  // The step's events go to the register; the last removal event is kept to tell how the
  // asteroid left.
  class EventLog final : public EventSink {
   public:
    explicit EventLog(EncounterRegister& reg) : reg_(reg) {}
    void removed(Event event) override;
    void passage(const PassageRecord& record) override { reg_.passage(record); }
    void collision(const CollisionRecord& record) override { reg_.collision(record); }
    std::optional<Event> last_removal;

   private:
    EncounterRegister& reg_;
  };

  // The step in the pieces a batch of runs steps together (see batch.hpp): the start (time,
  // lists, start-of-step copies), the kick, and the end (removals, output, whether the run
  // goes on). The drifts between them are drift_half_step's.
  friend class Batch;
  void begin_step();
  void kick();
  bool end_step();
  // Parts of begin_step and end_step: the time and the step lists moved on to the next step;
  // whether this step's end writes the output; whether time is left after it.
  void advance_clock();
  bool output_due() const;
  bool time_left() const;

  // The osculating elements of slot k, a fresh MOID when asked (else the last one), one line of
  // evolorb.txt.
  void write_evolution_line(int k, bool new_moid);
  // Records how the asteroid left once no small body is left in the tables.
  void note_removal();

  ConsoleReader reader_;
  StreamSink console_;
  // evolorb.txt emptied with its heading written, then ovalis.in emptied.
  void open_files();

  FileSink evolorb_;
  FileSink ovalis_;
  EncounterRegister register_;
  EventLog events_;
  MoidOrbit planet_orbit_{};  // the chosen planet's orbit as the MOID search takes it
  RunEnd end_{};
  bool asteroid_gone_ = false;
};

// An output is due when the steps summed since the last one are within this of the interval
// (yr): the running sum carries rounding, tiempo itself does not.
inline constexpr double kOutputTolerance = 1e-5;

// Inline: a batch calls these for every run at every step.
inline void Simulation::advance_clock() {
  const double dt = settings.planet.step;
  since_output = since_output + dt;
  steps_taken = steps_taken + 1.0;
  tiempo = steps_taken * dt;  // a product, never a running sum: no accumulated rounding
  lists.removals.clear();
  lists.collision_pairs.clear();
}

inline bool Simulation::output_due() const {
  const double interval = settings.planet.output_interval;
  return settings.planet.step >= 0.0 ? std::fabs(since_output - std::fabs(interval)) < kOutputTolerance
                                     : std::fabs(since_output + std::fabs(interval)) < kOutputTolerance;
}

inline bool Simulation::time_left() const {
  double left = settings.planet.total_time - tiempo;
  if (settings.planet.step < 0.0) left = -left;
  return left > 0.0;
}

}  // namespace kalventro
