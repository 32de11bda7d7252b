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

#include "catalogue.hpp"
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

std::string read_small_file(const std::filesystem::path& path, bool& ok) {
  std::ifstream in(path, std::ios::binary);
  std::string text(64 * 1024 + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  ok = static_cast<bool>(in) || in.eof();
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

// The clone's answers in the order the dialogue asks them.
std::vector<DialogueAnswer> clone_answers(const Study& st, const CloneSpec& c) {
  return dialogue_answers(st.planet, typed_orbit(c), c.posini);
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
  if (st.catalogue && st.catalogue->population()) return population_clone(st, number);
  CloneStream rng(st.seed, number);
  CloneSpec c;
  c.number = number;
  c.a = draw(rng, st.a, st.spread.a, "a", number, [](double v) { return v > 0.0; });
  c.e = draw(rng, st.e, st.spread.e, "e", number, [](double v) { return v >= 0.0 && v < 1.0; });
  c.i = draw(rng, st.i, st.spread.i, "i", number, [](double v) { return v >= 0.0 && v <= 180.0; });
  // An angle is valid wherever it falls (wrapped into [0, 360)), if only it is finite.
  const auto finite = [](double v) { return std::isfinite(v); };
  c.node = st.spread.node == 0.0 ? st.node : wrap360(draw(rng, st.node, st.spread.node, "node", number, finite));
  c.argper = st.spread.argper == 0.0 ? st.argper
                                     : wrap360(draw(rng, st.argper, st.spread.argper, "argper", number, finite));
  c.posini = st.posini;
  if (st.spread.posini) {
    c.posini = wrap360(st.posini + 360.0 * static_cast<double>(number - 1) / static_cast<double>(st.clones));
  }
  return c;
}

Elements typed_orbit(const CloneSpec& c) { return {c.a, c.e, c.i, c.node, c.argper}; }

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
  sim_->set_total_time(st.tfin());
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

// A checkpoint file: a heading, the clone, the lengths of its console and of its passages.csv,
// the study's settings (the canonical text, its lines counted), the run's saved state, and last
// a line with the CRC-32 of everything before it. A checkpoint written before clones kept
// passages.csv has no line for it: it is not taken up, since the passages recorded before it
// would be missing from the table.
constexpr std::string_view kCheckpointHeading = "kalventro-ensemble checkpoint 1\n";
constexpr std::string_view kChecksumName = "crc32 ";
// A checkpoint is a few kilobytes; anything far larger is not one.
constexpr std::size_t kMaxCheckpointBytes = 1 << 20;

std::string crc32_text(std::string_view text) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "%08lx", static_cast<unsigned long>(checksum(text)));
  return hex;
}

// Why a checkpoint is not taken up.
struct Unsound : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Takes the next line of text off (without its newline); Unsound when there is none.
std::string_view next_line(std::string_view& text) {
  const std::size_t end = text.find('\n');
  if (end == std::string_view::npos) throw Unsound("it is cut short");
  const std::string_view line = text.substr(0, end);
  text.remove_prefix(end + 1);
  return line;
}

// The number after `name ` on a line; Unsound when the line is not that.
std::uintmax_t counted(std::string_view line, std::string_view name) {
  std::uintmax_t v = 0;
  if (line.substr(0, name.size()) != name) throw Unsound("it has no " + std::string(name) + "line");
  const char* first = line.data() + name.size();
  const auto r = std::from_chars(first, line.data() + line.size(), v);
  if (r.ec != std::errc() || r.ptr != line.data() + line.size()) throw Unsound("its " + std::string(name) + "line is garbled");
  return v;
}

// What a sound checkpoint of clone `number` of the study says: the console's length and the
// run's state. Unsound when it is not one.
struct CheckpointText {
  std::uintmax_t console = 0;
  std::uintmax_t passages = 0;
  std::string state;
  int state_line = 1;  // the number of the state's first line in the file
};
CheckpointText read_checkpoint(const std::filesystem::path& path, const std::string& settings, int number) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Unsound("it cannot be read");
  std::string text(kMaxCheckpointBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (in.bad()) throw Unsound("it cannot be read");
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > kMaxCheckpointBytes) throw Unsound("it is larger than any checkpoint");
  // The checksum line, then what it covers.
  if (text.empty() || text.back() != '\n') throw Unsound("it is cut short");
  const std::size_t last = text.rfind('\n', text.size() - 2);
  const std::size_t body_end = last == std::string::npos ? 0 : last + 1;
  const std::string_view sum_line = std::string_view(text).substr(body_end, text.size() - 1 - body_end);
  const std::string_view body = std::string_view(text).substr(0, body_end);
  if (sum_line.substr(0, kChecksumName.size()) != kChecksumName) throw Unsound("it is cut short (no checksum)");
  if (sum_line.substr(kChecksumName.size()) != crc32_text(body)) throw Unsound("its checksum is wrong");

  std::string_view rest = body;
  if (rest.substr(0, kCheckpointHeading.size()) != kCheckpointHeading) throw Unsound("it is not a checkpoint");
  rest.remove_prefix(kCheckpointHeading.size());
  if (counted(next_line(rest), "clone ") != static_cast<std::uintmax_t>(number)) {
    throw Unsound("it is another clone's");
  }
  CheckpointText cp;
  cp.console = counted(next_line(rest), "consola.txt ");
  cp.passages = counted(next_line(rest), std::string(kPassagesFileName) + " ");
  const std::uintmax_t lines = counted(next_line(rest), "settings ");
  std::string theirs;
  for (std::uintmax_t k = 0; k < lines; ++k) {
    theirs += next_line(rest);
    theirs += '\n';
  }
  if (theirs != settings) throw Unsound("it was written by a study with other settings");
  cp.state = std::string(rest);
  cp.state_line = static_cast<int>(std::count(body.begin(), body.end(), '\n') -
                                   std::count(rest.begin(), rest.end(), '\n')) + 1;
  return cp;
}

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
  if (run.total_time != st.tfin()) differs("the total time", run.total_time, st.tfin());
  const CloneSpec clone = draw_clone(st, number);
  const Elements orbit = typed_orbit(clone);
  const std::pair<const char*, std::pair<double, double>> typed[] = {
      {"a", {run.asteroid.orbit.a, orbit.a}},          {"e", {run.asteroid.orbit.e, orbit.e}},
      {"i", {run.asteroid.orbit.i, orbit.i}},          {"node", {run.asteroid.orbit.node, orbit.node}},
      {"argper", {run.asteroid.orbit.argper, orbit.argper}}, {"posini", {run.asteroid.posini, clone.posini}},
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
  std::string text(kCheckpointHeading);
  text += "clone " + std::to_string(number_) + "\n";
  text += "consola.txt " + std::to_string(console) + "\n";
  // Every passage's row is flushed as it is written: the file's length is all of them.
  text += std::string(kPassagesFileName) + " " +
          std::to_string(std::filesystem::file_size(dir_ / kPassagesFileName)) + "\n";
  text += "settings " + std::to_string(std::count(settings_.begin(), settings_.end(), '\n')) + "\n";
  text += settings_;
  text += sim_->saved_state();
  text += std::string(kChecksumName) + crc32_text(text) + "\n";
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

bool read_done(const std::filesystem::path& output, int number, CloneResult& result, std::string* settings) {
  std::ifstream in(folder_of(output, number) / kDoneMark, std::ios::binary);
  std::string name;
  double end = 0.0;
  if (!(in >> name >> end)) return false;
  result.number = number;
  result.end = end;
  result.wall = 0.0;
  const std::optional<Outcome> outcome = outcome_from_name(name);
  if (!outcome) return false;
  result.outcome = *outcome;
  if (settings != nullptr) {
    // The rest of the first line, then the settings (a mark is a few hundred bytes).
    std::string rest;
    std::getline(in, rest);
    std::ostringstream copy;
    copy << in.rdbuf();
    *settings = copy.str();
  }
  return true;
}

namespace {


std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A done clone whose mark holds no settings (written before marks held them): its typed
// answers must be the ones these settings draw for it, and its end the study's total time.
std::string check_older_mark(const Study& st, const std::filesystem::path& dir, const std::string& name,
                             const CloneResult& done) {
  // Such a mark comes from before the step could be divided: its clone took the planet's step.
  if (st.step_divisor != 1) {
    return name + " was run with other settings (its done.txt, written before marks held the settings, comes "
           "from a study at the planet's step; this study's step_divisor is " + std::to_string(st.step_divisor) + ")";
  }
  // And from before a study could hold several planets.
  if (!st.planets.empty()) {
    return name + " was run with other settings (its done.txt, written before marks held the settings, comes "
           "from a study of its planet alone; this study's planets are " + st.planets_line().substr(10, st.planets_line().size() - 11) + ")";
  }
  bool ok = false;
  const std::filesystem::path answers_path = dir / "answers.txt";
  const std::string theirs = read_small_file(answers_path, ok);
  if (!ok || theirs.empty()) {
    return name + " is done, but its answers.txt cannot be read: the settings it was run with cannot be told";
  }
  const std::vector<DialogueAnswer> answers = clone_answers(st, draw_clone(st, done.number));
  const std::string mine = typed_text(answers);
  if (theirs != mine) {
    const std::vector<std::string> a = lines_of(theirs), b = lines_of(mine);
    std::size_t k = 0;
    while (k < a.size() && k < b.size() && a[k] == b[k]) ++k;
    const std::string key = k < answers.size() ? std::string(answers[k].name) : "its answers";
    const std::string there = k < a.size() ? a[k] : "(none)";
    const std::string here = k < b.size() ? b[k] : "(none)";
    return name + " was run with other settings: its answers.txt gives " + key + " " + there +
           ", these settings draw " + here + " for it";
  }
  // The answers hold no total time; the end does. A clone that survived ran to the total time
  // (to within a step), one that ended early ended before it.
  const double step = kPlanetSettings[st.planet].step;
  const bool fits = done.outcome == Outcome::Survived ? std::fabs(done.end - st.tfin()) <= 2.0 * step
                                                      : done.end <= st.tfin() + 2.0 * step;
  if (!fits) {
    return name + " was run with another total time: its done.txt ends at " + exact(done.end) + " yr (" +
           std::string(outcome_name(done.outcome)) + "), this study's total time is " + exact(st.tfin()) + " yr";
  }
  return "";
}

}  // namespace

std::string check_clone_folder(const Study& st, const std::filesystem::path& output, int number) {
  const std::filesystem::path dir = folder_of(output, number);
  const std::string name = dir.string();
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::symlink_status(dir, ec);
  if (!std::filesystem::exists(status)) return "";
  if (!std::filesystem::is_directory(status)) {
    return name + " is not a folder, and this study would make its clone " + std::to_string(number) +
           " there: give another output folder";
  }
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    const bool ours = std::find_if(std::begin(kCloneFiles), std::end(kCloneFiles),
                                   [&entry](const char* f) { return entry == f; }) != std::end(kCloneFiles);
    const std::filesystem::file_type type = it->symlink_status().type();
    if (!ours) {
      return name + " holds " + entry + ", which this study does not write there: move it away, or give another "
             "output folder";
    }
    // One of the study's names, but not the file the study writes there: a link would have the
    // study read or write whatever it points to.
    if (type == std::filesystem::file_type::symlink) {
      return name + " holds " + entry + " as a link: this study writes its files there itself and follows no link "
             "in their place; remove the link, or give another output folder";
    }
    if (type != std::filesystem::file_type::regular) {
      return name + " holds " + entry + ", which is not a file (" +
             (type == std::filesystem::file_type::directory ? "a folder" : "not a regular file") +
             ") where this study writes one: move it away, or give another output folder";
    }
  }
  if (ec) return name + " cannot be read: " + ec.message();
  const std::string advice = ": give another output folder";
  CloneResult done;
  std::string settings;
  if (!read_done(output, number, done, &settings)) return "";
  if (settings.empty()) {
    const std::string problem = check_older_mark(st, dir, name, done);
    return problem.empty() ? problem : problem + advice;
  }
  const SettingsDifference d = compare_settings(settings, st.canonical());
  if (d.same) return "";
  if (!d.settings) {
    return name + "/" + kDoneMark + " holds no settings record after its first line: the settings the clone was run "
           "with cannot be told" + advice;
  }
  if (!d.key.empty()) {
    return name + " was run with other settings (" + d.key + " differs: " + d.theirs + " there, " + d.line +
           " here)" + advice;
  }
  return name + "/" + kDoneMark + " has Windows line ends (CR LF)" + advice;
}

}  // namespace kalventro::ensemble
