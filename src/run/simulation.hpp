// One run: the set-up dialogue, the assembled system and the main integration loop.
//
// This header is the run API: it needs only the core and textio layers, so a tool built on it
// sees nothing below the run (the build gives tools/ the include roots of run, textio and core
// alone). The run's tables, which are the system layer's, sit behind it (run/run_tables.hpp).
#pragma once

#include <array>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/elements.hpp"
#include "core/events.hpp"
#include "core/vec3.hpp"
#include "textio/reader.hpp"
#include "textio/register.hpp"
#include "textio/sinks.hpp"

namespace kalventro {

// The system layer's tables of a run (system/state.hpp), read through Simulation's accessors.
struct Bodies;
struct RunSettings;
struct StepLists;

class Batch;
namespace testing {
class SimulationAccess;
}

// The asteroid as typed in the dialogue and the MOID shown for it.
// The orbit (a in AU, e, angles in degrees) and the start as typed.
struct TypedAsteroid : StartingOrbit {
  double moid = 0.0;  // AU
};

// The MOID (AU) the dialogue shows for an asteroid orbit typed with planet 1..8: the search
// every output of the run makes too.
double dialogue_moid(int planet, const Elements& typed);

// The Hill radius (AU) of planet 1..8 as the set-up works it out: the one the dialogue's watch
// radius and its offer of another asteroid use.
double dialogue_hill_radius(int planet);

// Whether the dialogue offers to take another asteroid for this orbit typed with planet 1..8:
// when the orbit never comes within five Hill radii of the planet's (its MOID, as the dialogue
// shows it, beyond them), it would give no encounters.
bool offers_another_asteroid(int planet, const Elements& typed);

// One answer typed in the set-up dialogue.
struct DialogueAnswer {
  enum class Kind {
    Planet,        // the planet's number 1..8, an integer
    Number,        // an element or the starting position, a real number
    KeepAsteroid,  // the answer that keeps the asteroid when another is offered
  };
  Kind kind = Kind::Number;
  std::string_view name;  // what is asked: "planet", "a", ..., "posini"
  double value = 0.0;     // the planet's number or the number; none for KeepAsteroid
};

// What is typed to keep the asteroid when the dialogue offers another: anything but S or s.
inline constexpr char kKeepAsteroidAnswer = 'n';

// The family of sine and cosine routines the drifts of this process use ("sleef-fma" where
// the processor has fused multiply-adds, else "sleef-nofma"). Two families round a fraction of
// a percent of angles differently, so the same run made with each parts after a while: what
// is to be compared bit for bit, or mixed, must come from one family.
std::string_view drift_routines();

// The answers that set up planet 1..8 with the asteroid orbit typed (AU, degrees) starting at
// posini (deg), in the order the dialogue reads them: planet, a, e, i, node, argper, the
// answer that keeps the asteroid exactly when the dialogue offers another
// (offers_another_asteroid), posini. For a planet 1..8 and 0 <= e < 1: the dialogue asks again
// for any other. Each number is to be typed so that it reads back as the same double.
std::vector<DialogueAnswer> dialogue_answers(int planet, const Elements& orbit, double posini);

// How a run ended: the outcome, and the time (yr) and step of the asteroid's removal, or of the
// last step when it survived.
struct RunEnd {
  Outcome outcome = Outcome::Survived;
  double time = 0.0;
  long step = 0;
};

// The largest divisor of the planet's step a run takes (set_step_divisor): at 64 the smallest
// step (Mercury's 0.004 yr / 64 = 6.25e-5 yr) is still more than twice the output test's
// tolerance on the summed steps (1e-5 yr), so exactly one step falls within it.
inline constexpr int kMaxStepDivisor = 64;

// The state of one body, as a batch's lanes hold it.
struct LaneBody {
  Vec3 pos{};         // heliocentric position, AU
  Vec3 vel{};         // heliocentric velocity, AU/yr
  double dist = 0.0;  // |pos|, AU
};
// The planets and the asteroid of a run whose step is ordinary (its planets and one asteroid):
// planets[0 .. planet_count-1] in slot order.
struct LanePair {
  int planet_count = 1;
  std::array<LaneBody, 8> planets{};
  LaneBody asteroid;
};

// A saved state that cannot be taken up: not a state this program wrote, or a file of the run
// shorter than the state says. what() says which.
struct StateError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A run among several planets that cannot go on: a planet would leave the tables (fall into the
// Sun or be ejected), which the planets of the table never do; the integration is then not to be
// trusted, and a run without that planet would be another model. what() says
// which planet and when, for the console.
struct BrokenRun : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// What a saved state says of its run, once its text is found sound in itself: whoever takes it
// up checks these against what it knows of the run (a study, its settings and its clone).
struct SavedRun {
  int planet = 0;            // 1..8
  TypedAsteroid asteroid{};  // as typed in its dialogue
  double step = 0.0;         // yr: the planet's, or the planet's over a divisor
  double total_time = 0.0;   // yr
  double time = 0.0;         // yr, of the last step taken
  std::vector<int> planets;  // the planets present, in slot order: the planet alone in a run of one
};

// How a run writes its files: whether through links in their places (a run in the user's own
// folder does; a study's clone refuses them), and the name its console goes by in a message
// (a study's clone writes its console into a file, which a failed write names).
struct RunFiles {
  Links links = Links::Follow;
  std::string console = "la consola";
};

class Simulation {
 public:
  // A run in the folder dir: console lines go to out and answers are read from in. Checks that
  // evolorb.txt and ovalis.in can be written there (WriteError when not), but empties them only
  // once the asteroid is accepted: a run whose dialogue ends unanswered leaves the last run's
  // files as they were.
  Simulation(std::istream& in, std::ostream& out, const std::string& dir = ".", const RunFiles& files = {});
  ~Simulation();
  Simulation(const Simulation&) = delete;
  Simulation& operator=(const Simulation&) = delete;

  // The planets present in the run, numbers 1..8 in any order, each once; call before the
  // dialogue or choose_planet. They take slots 1..P in increasing order of number, and the step
  // is the smallest of their steps; the chosen planet, which must be among them (the dialogue
  // asks again for one that is not), keeps the MOID, the register's header, the output
  // interval and the total time. Not called, or called with the chosen planet alone, the run
  // holds that planet only. std::invalid_argument for an empty list, a number outside 1..8 or
  // one named twice.
  void set_planets(std::vector<int> planets);
  // The planets present, in slot order; empty when set_planets was not called.
  const std::vector<int>& planets_present() const { return planets_; }

  // The whole set-up dialogue, with the planet and the asteroid placed as it goes.
  void dialogue();

  // Who the run is in the warnings it prints on standard error (one of many runs, such as a
  // study's clone: "clone 4 (out/clone-00004)"), put after their "kalventro: aviso: "; empty,
  // as for the program's own run: nothing is put.
  void set_warning_label(std::string label) { warning_label_ = std::move(label); }

  // Set-up without the dialogue (tests, benchmarks): the planet, then the asteroid with its
  // files opened and its register header, as the dialogue would place them.
  void choose_planet(int planet);
  void accept_asteroid(const TypedAsteroid& asteroid);

  // A total time (yr) other than the planet's, for a study; call after the planet is chosen.
  // The run then ends by it as by the planet's own: after the first step that reaches it
  // without an output. A step that writes an output always goes on, so when the total time
  // falls on an output (a study's always does: it is a whole multiple of the output interval),
  // the run ends one step past it.
  void set_total_time(double years);

  // The planet's step divided by `divisor` (1 to kMaxStepDivisor), for a check that a study's
  // answer does not change with the step; call after the planet is chosen and before start().
  // The output interval and the total time stay as they are: a whole number of the planet's
  // steps is a whole number of the smaller ones, so the outputs fall at the same times.
  // Divisor 1 leaves the step untouched, bit for bit. std::invalid_argument outside 1..64.
  void set_step_divisor(int divisor);
  // The step the run takes (yr): the planet's (the smallest of the planets present), or that
  // over the divisor.
  double step_size() const;

  // The evolution lines at time 0 and the console heading; call once before stepping.
  void start();
  // Whether the run has started (start() or resume()): it is then stepped, never started again.
  bool started() const { return started_; }

  // A checkpoint: the state of a started run that has not ended, taken between two steps, as
  // text: the planet, the asteroid as typed, the clock and its counters, every slot of the body
  // tables, the step lists and the settings, every real in hexadecimal so that it reads back to
  // the bit, and the length each of the run's files (evolorb.txt, ovalis.in, encuentros.txt)
  // has now. Lines of "name value ...", closed by a line "end".
  std::string saved_state() const;
  // In place of the dialogue and start(): the run goes on from a saved_state() taken in this
  // folder. Its files are cut back to the lengths recorded (what was written after the state
  // was taken goes) and opened for appending, so that it writes exactly what the uninterrupted
  // run writes from there. Throws StateError when the text is not such a state or a file is
  // shorter than recorded, and WriteError when a file cannot be opened; before it cuts a file,
  // nothing is changed.
  // The state is checked against itself and against how every run is set up before anything is
  // taken from it: every real finite; the planet's Hill radius, step, output interval and limits
  // those a run of that planet has (the step possibly divided, 1 to kMaxStepDivisor); the clock
  // the step count times the step; one planet and one asteroid in the tables, with their planet
  // numbers; the eccentricity one the dialogue takes; and each recorded file length at the end of a
  // line, evolorb.txt's holding its heading and one line for each output the clock has passed.
  // first_line is the number of the state's first line in the file that holds it, for the
  // messages.
  void resume(std::string_view state, int first_line = 1);
  // The same checks of the text alone (no file is looked at), and what the state says.
  static SavedRun read_state(std::string_view state, int first_line = 1);

  // One step of the main loop, its removals and its output; false once the run has ended.
  bool step();

  // Steps until the run ends or max_steps steps were taken; returns the steps taken.
  long advance(long max_steps);

  // Called between steps, every `every` steps: a study's coordinator answering its workers, a
  // progress display. It sees the run as it stands and must not change it.
  using StepHook = std::function<void()>;

  // Whoever keeps more of each passage than the register does (a study's clones, the program's
  // --passages): called with every passage right after its register line is written, with the
  // passage's full-precision state. Set before stepping; an empty function watches nothing.
  using PassageWatcher = std::function<void(const PassageRecord&)>;
  void watch_passages(PassageWatcher watcher) { events_.watcher = std::move(watcher); }

  // The whole run after set-up: start, every step, and the files closed.
  void run(const StepHook& between_steps = {}, long every = 4096);

  // Closes every file still open.
  void finish();

  // How the run ended: the removal's outcome, time and step once the asteroid is gone;
  // before that Survived, with the time and number of the last step taken.
  RunEnd end() const;

  // The run as it stands, read only.
  int planet() const { return chosen_planet_; }         // the chosen planet, 1..8
  double hill_radius() const { return rhill_; }          // its Hill radius from the set-up, AU
  const TypedAsteroid& asteroid() const { return asteroid_; }  // as accepted
  double time() const { return time_; }  // yr, of the last step taken (its end)
  double steps_taken() const { return steps_taken_; }  // counted in floating point
  double half_step() const { return half_; }           // yr
  double last_moid() const { return moid_last_; }      // the MOID last computed, AU
  bool ended() const { return ended_; }                // the last step taken was the last
  // The system layer's tables (system/state.hpp): settings, bodies and step lists.
  const RunSettings& settings() const;
  const Bodies& bodies() const;
  const StepLists& lists() const;

  // Stepping in lanes: the narrow interface through which a Batch (run/batch.hpp) takes a run's
  // ordinary steps for it, instead of writing its tables. Only a Batch can make the key. The
  // calls made for every run at every step are inline (run/run_tables.hpp).
  class LaneKey {
    friend class Batch;
    LaneKey() = default;
  };
  // The run enters the lanes: the second-drift list its own kick would have emptied is emptied.
  void enter_lanes(LaneKey);
  // The step was taken in lanes: the clock moves on to its end. Returns whether the run must
  // end that step itself now (an output is due, or no time is left): then hand back the state
  // and call end_lane_step.
  bool lane_step_taken(LaneKey);
  // Hands back the state the lanes drifted and kicked the run to (now), with the state the step
  // started from (start); the run's tables hold the step just taken.
  void hand_back(LaneKey, const LanePair& now, const LanePair& start);
  // Hands back the state the step started from, for the run to take that step again itself.
  void retake_from(LaneKey, const LanePair& start);
  // The end of a step taken in lanes (removals, output); false once the run has ended.
  bool end_lane_step(LaneKey) { return end_step(); }

 private:
  friend class testing::SimulationAccess;
  struct Tables;  // run/run_tables.hpp
  struct ParsedState;  // a saved state read into copies (run/saved_state.cpp)
  static void parse_state(std::string_view state, int first_line, ParsedState& parsed);

  // The step's events go to the register, and passages to the watcher too; the last removal
  // event is kept to tell how the asteroid left.
  class EventLog final : public EventSink {
   public:
    explicit EventLog(EncounterRegister& reg) : reg_(reg) {}
    void removed(Event event) override;
    void passage(const PassageRecord& record) override {
      reg_.passage(record);
      if (watcher) watcher(record);
    }
    void collision(const CollisionRecord& record) override { reg_.collision(record); }
    std::optional<Event> last_removal;
    PassageWatcher watcher;

   private:
    EncounterRegister& reg_;
  };

  // The step in pieces: the start (time, lists, start-of-step copies), the kick, and the end
  // (removals, output, whether the run goes on; it marks the run ended). The drifts between
  // them are drift_half_step's.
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
  // Ends a run of several planets (BrokenRun) when a planet's slot is listed for removal.
  void refuse_planet_removal() const;
  // Records how the asteroid left once no small body is left in the tables.
  void note_removal();

  ConsoleReader reader_;
  StreamSink console_;
  // evolorb.txt emptied with its heading written, then ovalis.in emptied.
  void open_files();

  std::string dir_;  // the folder of the run's files
  Links links_;      // whether they may be written through links
  std::string path_of(std::string_view name) const;  // a file of the run, in its folder
  FileSink evolorb_;
  FileSink ovalis_;
  EncounterRegister register_;
  EventLog events_;
  std::unique_ptr<Tables> tables_;  // settings, bodies, step lists, the planet's MOID orbit
  TypedAsteroid asteroid_{};
  int chosen_planet_ = 0;
  std::vector<int> planets_;  // the planets present, in slot order; empty: the chosen one alone
  double base_step_ = 0.0;    // the step before any divisor, yr
  double rhill_ = 0.0;
  double time_ = 0.0;         // yr; within a step, the time at its end
  double steps_taken_ = 0.0;  // steps taken, counted in floating point
  double since_output_ = 0.0;  // sum of the steps since the last output, yr
  double half_ = 0.0;         // half step, yr
  double moid_last_ = 0.0;    // MOID last computed, AU
  bool started_ = false;
  bool ended_ = false;
  RunEnd end_{};
  bool asteroid_gone_ = false;
  std::string warning_label_;
};

}  // namespace kalventro
