#include "clones.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "catalogue_study.hpp"
#include "checkpoint_file.hpp"
#include "core/planets.hpp"
#include "files.hpp"
#include "run/batch.hpp"
#include "run/simulation.hpp"
#include "textio/errors.hpp"

namespace kalventro::ensemble {

namespace {

// SplitMix64 (Steele, Lea and Flood 2014): a 64-bit counter through a strong mixer. Its output
// is fixed by the arithmetic alone, unlike the library's distributions, so the clones are the
// same on every compiler.
std::uint64_t mix(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

class CloneStream {
 public:
  // The stream of one clone: the seed and the clone number, each mixed, nothing else.
  CloneStream(std::uint64_t seed, int number)
      : state_(mix(mix(seed + 0x9E3779B97F4A7C15ULL) ^ static_cast<std::uint64_t>(number))) {}

  // Uniform in (0, 1): 53 random bits, centred in their interval so that 0 never comes.
  double uniform() {
    state_ += 0x9E3779B97F4A7C15ULL;
    return (static_cast<double>(mix(state_) >> 11) + 0.5) * 0x1p-53;
  }

  // Standard normal by Box and Muller (its cosine branch only: one draw, two uniforms).
  double normal() {
    const double u1 = uniform();
    const double u2 = uniform();
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
  }

 private:
  std::uint64_t state_;
};

double wrap360(double deg) {
  double w = std::fmod(deg, 360.0);
  if (w < 0.0) w += 360.0;
  return w;
}

template <class Valid>
double draw(CloneStream& rng, double nominal, double sigma, const char* name, int number, Valid valid) {
  if (sigma == 0.0) return nominal;
  for (int k = 0; k < kMaxDraws; ++k) {
    const double v = nominal + sigma * rng.normal();
    if (std::isfinite(v) && valid(v)) return v;
  }
  throw DrawError("clone " + std::to_string(number) + ": no valid " + name + " in " +
                           std::to_string(kMaxDraws) + " draws: its spread is too wide");
}

// Cuts a clone's file back to the length its checkpoint recorded, through the file itself.
void cut_back_file(const std::filesystem::path& path, std::uintmax_t length) {
  if (const int err = cut_back(path.string(), length, Links::Refuse); err != 0) {
    throw WriteError(open_failure(path.string(), err));
  }
}

std::filesystem::path folder_of(const std::filesystem::path& output, int number) {
  return output / clone_folder(number);
}


// The clone's answers in the order the dialogue asks them.
std::vector<DialogueAnswer> clone_answers(const Study& st, const CloneSpec& c) {
  return dialogue_answers(st.planet, c.asteroid.orbit, c.asteroid.posini);
}

// The answers as typed, one a line: every number so that it reads back as the same double.
std::string typed_text(const std::vector<DialogueAnswer>& answers) {
  std::string t;
  for (const DialogueAnswer& answer : answers) {
    switch (answer.kind) {
      case DialogueAnswer::Kind::Planet:
        t += std::to_string(static_cast<int>(answer.value));
        break;
      case DialogueAnswer::Kind::Number:
        t += exact(answer.value);
        break;
      case DialogueAnswer::Kind::KeepAsteroid:
        t += kKeepAsteroidAnswer;
        break;
    }
    t += "\n";
  }
  return t;
}

}  // namespace

CloneSpec draw_clone(const Study& st, int number) {
  // A population study's clone is an orbit of its file, as it is: nothing drawn.
  if (st.catalogue && st.catalogue->population()) return {number, st.catalogue->start(number)};
  CloneStream rng(st.seed, number);
  const Elements& from = st.asteroid.orbit;
  CloneSpec c;
  c.number = number;
  Elements& o = c.asteroid.orbit;
  o.a = draw(rng, from.a, st.spread.a, "a", number, [](double v) { return v > 0.0; });
  o.e = draw(rng, from.e, st.spread.e, "e", number, [](double v) { return v >= 0.0 && v < 1.0; });
  o.i = draw(rng, from.i, st.spread.i, "i", number, [](double v) { return v >= 0.0 && v <= 180.0; });
  // An angle is valid wherever it falls (wrapped into [0, 360)), if only it is finite.
  const auto finite = [](double v) { return std::isfinite(v); };
  o.node = st.spread.node == 0.0 ? from.node : wrap360(draw(rng, from.node, st.spread.node, "node", number, finite));
  o.argper = st.spread.argper == 0.0 ? from.argper
                                     : wrap360(draw(rng, from.argper, st.spread.argper, "argper", number, finite));
  c.asteroid.posini = st.asteroid.posini;
  if (st.spread.posini) {
    c.asteroid.posini =
        wrap360(st.asteroid.posini + 360.0 * static_cast<double>(number - 1) / static_cast<double>(st.clones));
  }
  return c;
}

std::string answers_text(const Study& st, const CloneSpec& c) { return typed_text(clone_answers(st, c)); }

std::string clone_folder(int number) {
  char name[32];
  std::snprintf(name, sizeof name, "clone-%05d", number);
  return name;
}

// A clone's run writes its files only in its own folder, never through a link, and a failed
// write to its console names the file that holds it.
RunFiles CloneRun::run_files() const { return {Links::Refuse, (dir_ / "consola.txt").string()}; }

CloneRun::CloneRun(const Study& st, const std::filesystem::path& output, int number)
    : dir_(folder_of(output, number)),
      number_(number),
      settings_(st.canonical()),
      started_(std::chrono::steady_clock::now()),
      passages_((dir_ / kPassagesFileName).string(), Links::Refuse) {
  // Its files are removed, cut back and written in there: never in a folder a link leads to.
  refuse_link(dir_, "clone folder");
  if (!resume(st)) start_afresh(st);
  start_time_ = sim_->time();
}

void CloneRun::start_afresh(const Study& st) {
  // A folder without its completion mark is what a stopped run left: start it afresh (the
  // register is appended to, so an old one would hold two runs). Only the study's own files go:
  // anything else put there is the user's (the command refuses such a folder before it starts).
  for (const char* name : kCloneFiles) std::filesystem::remove(dir_ / name);
  std::filesystem::create_directories(dir_);

  const CloneSpec drawn = draw_clone(st, number_);
  const std::string answers = answers_text(st, drawn);
  write_whole_file(dir_ / "answers.txt", answers, InFolder::Made);
  // What the clone stands for, when the study's orbits come from a catalogue.
  if (st.catalogue) write_whole_file(dir_ / kDesignationFile, clone_designation(st, number_) + "\n", InFolder::Made);

  answers_.str(answers);
  console_.open(dir_ / "consola.txt", std::ios::binary | std::ios::trunc);
  if (!console_) throw WriteError("no se puede escribir " + (dir_ / "consola.txt").string() + ": " + console_.error_text());
  sim_ = std::make_unique<Simulation>(answers_, console_, dir_.string(), run_files());
  // Many clones share the command's standard error: each warning says whose it is.
  sim_->set_warning_label("clone " + std::to_string(number_) + " (" + dir_.string() + ")");
  // Not called for the planet alone, so that such a clone is the program's own run to the bit.
  if (!st.planets.empty()) sim_->set_planets(st.planets);
  sim_->dialogue();
  // Every answer was taken, and no other: the dialogue went as foreseen.
  answers_ >> std::ws;
  if (!answers_.eof()) {
    throw std::logic_error("clone " + std::to_string(number_) + ": the dialogue left answers unread");
  }
  sim_->set_total_time(st.total_years());
  // Left alone at 1, so that such a clone is the program's own run to the bit.
  if (st.step_divisor != 1) sim_->set_step_divisor(st.step_divisor);
  // Emptied once the asteroid is accepted, as the run's own files are.
  passages_.start();
  watch_passages();
}

void CloneRun::watch_passages() {
  sim_->watch_passages([this](const PassageRecord& record) { passages_.add(record); });
}

namespace {

// Whether the first `length` bytes of the file end a line (0 bytes end none: the console and
// the table of passages have their first lines from the start).
bool ends_a_line(const std::filesystem::path& path, std::uintmax_t length) {
  if (length == 0) return false;
  std::ifstream in(path, std::ios::binary);
  char last = 0;
  return in.seekg(static_cast<std::streamoff>(length - 1)) && in.get(last) && last == '\n';
}

// Unsound when the saved run is not clone `number`'s of this study: its planet, step and total
// time those of the settings, its asteroid the one the settings draw (answers.txt's).
void check_saved_run(const Study& st, int number, const SavedRun& run) {
  const auto differs = [](const std::string& what, double theirs, double mine) {
    throw Unsound("its state has " + what + " " + exact(theirs) + " where this study has " + exact(mine));
  };
  if (run.planet != st.planet) differs("planet", run.planet, st.planet);
  const std::vector<int> planets = st.planets.empty() ? std::vector<int>{st.planet} : st.planets;
  if (run.planets != planets) {
    const auto list = [](const std::vector<int>& p) {
      std::string t;
      for (int n : p) t += (t.empty() ? "" : ",") + std::to_string(n);
      return t;
    };
    throw Unsound("its state has planets " + list(run.planets) + " where this study has " + list(planets));
  }
  const double step = st.step();
  if (run.step != step) differs("the step", run.step, step);
  if (run.total_time != st.total_years()) differs("the total time", run.total_time, st.total_years());
  const CloneSpec clone = draw_clone(st, number);
  const Elements& orbit = clone.asteroid.orbit;
  const std::pair<const char*, std::pair<double, double>> typed[] = {
      {"a", {run.asteroid.orbit.a, orbit.a}},          {"e", {run.asteroid.orbit.e, orbit.e}},
      {"i", {run.asteroid.orbit.i, orbit.i}},          {"node", {run.asteroid.orbit.node, orbit.node}},
      {"argper", {run.asteroid.orbit.argper, orbit.argper}}, {"posini", {run.asteroid.posini, clone.asteroid.posini}},
  };
  for (const auto& [name, values] : typed) {
    // Compared to the bit: answers.txt holds each number so that it reads back as the same double.
    if (std::memcmp(&values.first, &values.second, sizeof(double)) != 0) {
      differs(std::string("an asteroid typed with ") + name, values.first, values.second);
    }
  }
  // The MOID the clone's dialogue showed for that orbit.
  const double moid = dialogue_moid(st.planet, orbit);
  if (std::memcmp(&run.asteroid.moid, &moid, sizeof(double)) != 0) differs("the asteroid's MOID", run.asteroid.moid, moid);
}

}  // namespace

bool CloneRun::resume(const Study& st) {
  const std::filesystem::path path = dir_ / kCheckpoint;
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return false;
  try {
    const CheckpointText cp = read_checkpoint(path, settings_, number_);
    // The answers stay as they were typed: a hand run of the clone must still find them.
    bool ok = false;
    const std::string answers = read_small_file(dir_ / "answers.txt", ok);
    if (!ok || answers != answers_text(st, draw_clone(st, number_))) {
      throw Unsound("the clone's answers.txt is not the one its settings draw");
    }
    // The state must be this clone's of this study: its planet, step and total time those of
    // the settings, its asteroid the one typed in answers.txt.
    check_saved_run(st, number_, Simulation::read_state(cp.state, cp.state_line));
    const std::filesystem::path console = dir_ / "consola.txt";
    const std::uintmax_t console_size = std::filesystem::file_size(console, ec);
    if (ec || console_size < cp.console) throw Unsound(console.string() + " is shorter than it recorded");
    if (!ends_a_line(console, cp.console)) {
      throw Unsound("its length of " + console.string() + " (" + std::to_string(cp.console) +
                    " bytes) does not end a line of it");
    }
    const std::filesystem::path passages = dir_ / kPassagesFileName;
    const std::uintmax_t passages_size = std::filesystem::file_size(passages, ec);
    if (ec || passages_size < cp.passages) throw Unsound(passages.string() + " is shorter than it recorded");
    if (!ends_a_line(passages, cp.passages)) {
      throw Unsound("its length of " + passages.string() + " (" + std::to_string(cp.passages) +
                    " bytes) does not end a line of it, or leaves out its heading");
    }
    sim_ = std::make_unique<Simulation>(answers_, console_, dir_.string(), run_files());
    sim_->resume(cp.state, cp.state_line);
    cut_back_file(console, cp.console);
    console_.open(console, std::ios::binary | std::ios::app);
    if (!console_) throw WriteError("no se puede escribir " + console.string() + ": " + console_.error_text());
    cut_back_file(passages, cp.passages);
    passages_.resume();
    watch_passages();
    resumed_ = true;
    return true;
  } catch (const Unsound& err) {
    std::fprintf(stderr, "kalventro-ensemble: warning: %s: %s: not used, the clone starts again from the beginning\n",
                 path.string().c_str(), err.what());
  } catch (const StateError& err) {
    std::fprintf(stderr, "kalventro-ensemble: warning: %s: %s: not used, the clone starts again from the beginning\n",
                 path.string().c_str(), err.what());
  }
  sim_.reset();
  return false;
}

void CloneRun::save_checkpoint() {
  console_.flush();
  if (!console_) throw WriteError("no se puede escribir " + (dir_ / "consola.txt").string());
  const std::uintmax_t console = std::filesystem::file_size(dir_ / "consola.txt");
  // Every passage's row is flushed as it is written: the file's length is all of them.
  const std::string text = checkpoint_text(number_, console, std::filesystem::file_size(dir_ / kPassagesFileName),
                                           settings_, sim_->saved_state());
  write_whole_file(dir_ / kCheckpoint, text, InFolder::Made);
}

CloneResult CloneRun::finish() {
  CloneResult result;
  result.number = number_;
  result.outcome = sim_->end().outcome;
  result.end = sim_->end().time;
  result.start = start_time_;
  console_.close();
  if (!console_) throw WriteError("no se puede escribir " + (dir_ / "consola.txt").string());
  passages_.close();
  // The mark holds only what the files fix (no wall time), so the folder is the same however
  // the study was scheduled. Written whole or not at all.
  write_whole_file(dir_ / kDoneMark,
                   std::string(outcome_name(result.outcome)) + " " + exact(result.end) + "\n" + settings_,
                   InFolder::Made);
  // Done: the mark is what counts from now on, and the checkpoint would only mislead.
  std::filesystem::remove(dir_ / kCheckpoint);
  result.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
  return result;
}

CloneResult run_clone(const Study& st, const std::filesystem::path& output, int number,
                      const std::function<void()>& poll, long poll_every) {
  CloneRun clone(st, output, number);
  clone.sim().run(poll, poll_every);
  return clone.finish();
}

ClonesStopped run_clones(const Study& st, const std::filesystem::path& output, int batch,
                         const std::function<int()>& next_number,
                         const std::function<void(const CloneResult&)>& done,
                         const std::function<void()>& poll, long poll_every, const Checkpoints& checkpoints) {
  // The stop is asked every kLookEvery steps of the batch (a load of one flag), the clock every
  // kLookEvery * kClockEvery (a periodic checkpoint is late by at most that many steps).
  constexpr long kLookEvery = 16;
  constexpr long kClockEvery = 16;
  using Clock = std::chrono::steady_clock;
  std::vector<std::unique_ptr<CloneRun>> running;
  Batch stepper(batch);
  ClonesStopped stopped;
  const auto stop_signal = [&checkpoints]() { return checkpoints.stop ? checkpoints.stop() : 0; };
  // Every running clone is saved even when one cannot be (its folder made read-only, its disk
  // full): the others' work is not lost with it. Then the first failure is thrown, saying what
  // was saved.
  const auto save_all = [&]() {
    int saved = 0, failed = 0;
    std::string first;
    stepper.each_run([&](const Simulation& sim) {
      const auto it = std::find_if(running.begin(), running.end(),
                                   [&](const auto& c) { return &c->sim() == &sim; });
      try {
        (*it)->save_checkpoint();
        ++saved;
      } catch (const std::exception& err) {
        if (failed++ == 0) first = "clone " + std::to_string((*it)->number()) + " could not be saved: " + err.what();
      }
    });
    if (failed > 0) {
      throw WriteError(first + (failed > 1 ? " (and " + std::to_string(failed - 1) + " more)" : std::string()) +
                       "; the " + std::to_string(saved) + " other running clone" + (saved == 1 ? " was" : "s were") +
                       " saved in " + kCheckpoint);
    }
    return saved;
  };
  const long poll_calls = std::max(1L, poll_every / kLookEvery);
  const auto interval = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(checkpoints.every_seconds));
  Clock::time_point next_save = Clock::now() + interval;
  // The heartbeat: the running clones' simulated years since this session took each up.
  const bool beats = checkpoints.heartbeat && checkpoints.heartbeat_seconds > 0.0;
  const auto beat_interval = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(checkpoints.heartbeat_seconds));
  Clock::time_point next_beat = Clock::now() + beat_interval;
  const auto beat = [&]() {
    BatchState state;
    stepper.each_run([&](const Simulation& sim) {
      const auto it = std::find_if(running.begin(), running.end(),
                                   [&](const auto& c) { return &c->sim() == &sim; });
      ++state.running;
      state.years += sim.time() - (*it)->start_time();
      state.mean_time += sim.time();
    });
    if (state.running > 0) state.mean_time /= state.running;
    checkpoints.heartbeat(state);
  };
  long calls = 0;
  stepper.run(
      [&]() -> Simulation* {
        if (stop_signal() != 0) return nullptr;
        const int number = next_number();
        if (number == 0) return nullptr;
        running.push_back(std::make_unique<CloneRun>(st, output, number));
        return &running.back()->sim();
      },
      [&](Simulation& sim) {
        const auto it = std::find_if(running.begin(), running.end(),
                                     [&](const auto& c) { return &c->sim() == &sim; });
        const CloneResult result = (*it)->finish();
        running.erase(it);
        done(result);
      },
      [&]() {
        ++calls;
        if (poll && calls % poll_calls == 0) poll();
        if (const int sig = stop_signal(); sig != 0) {
          stopped = {true, sig, save_all()};
          stepper.stop();
          return;
        }
        if (checkpoints.every_seconds > 0.0 && calls % kClockEvery == 0 && Clock::now() >= next_save) {
          save_all();
          next_save = Clock::now() + interval;
        }
        if (beats && calls % kClockEvery == 0 && Clock::now() >= next_beat) {
          beat();
          next_beat = Clock::now() + beat_interval;
        }
      },
      kLookEvery);
  // Asked to stop between the last hook and the end of the last clone: nothing left running.
  if (!stopped.stopped && stop_signal() != 0) stopped = {true, stop_signal(), 0};
  return stopped;
}

}  // namespace kalventro::ensemble
