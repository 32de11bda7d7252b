#include "clones.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "files.hpp"
#include "run/batch.hpp"
#include "run/simulation.hpp"
#include "system/assembly.hpp"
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

std::filesystem::path folder_of(const std::filesystem::path& output, int number) {
  return output / clone_folder(number);
}

}  // namespace

CloneSpec draw_clone(const Study& st, int number) {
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

bool asks_for_another(const Study& st, const CloneSpec& c) {
  return offers_another_asteroid(dialogue_moid(st.planet, typed_orbit(c)),
                                 planet_hill_radius(st.planet));
}

std::string answers_text(const Study& st, const CloneSpec& c) {
  std::string t = std::to_string(st.planet) + "\n";
  for (double v : {c.a, c.e, c.i, c.node, c.argper}) t += exact(v) + "\n";
  if (asks_for_another(st, c)) t += "n\n";  // keep this asteroid
  t += exact(c.posini) + "\n";
  return t;
}

std::string clone_folder(int number) {
  char name[32];
  std::snprintf(name, sizeof name, "clone-%05d", number);
  return name;
}

CloneRun::CloneRun(const Study& st, const std::filesystem::path& output, int number)
    : dir_(folder_of(output, number)), number_(number), started_(std::chrono::steady_clock::now()) {
  // A folder without its completion mark is what a stopped run left: start it afresh (the
  // register is appended to, so an old one would hold two runs).
  std::filesystem::remove_all(dir_);
  std::filesystem::create_directories(dir_);

  const CloneSpec drawn = draw_clone(st, number);
  const std::string answers = answers_text(st, drawn);
  write_whole_file(dir_ / "answers.txt", answers);

  answers_.str(answers);
  console_.open(dir_ / "consola.txt", std::ios::binary | std::ios::trunc);
  if (!console_) throw WriteError("no se puede escribir " + (dir_ / "consola.txt").string());
  sim_ = std::make_unique<Simulation>(answers_, console_, dir_.string());
  sim_->dialogue();
  // Every answer was taken, and no other: the dialogue went as foreseen.
  answers_ >> std::ws;
  if (!answers_.eof()) {
    throw std::logic_error("clone " + std::to_string(number) + ": the dialogue left answers unread");
  }
  sim_->set_total_time(st.tfin());
}

CloneResult CloneRun::finish() {
  CloneResult result;
  result.number = number_;
  result.outcome = sim_->end().outcome;
  result.end = sim_->end().time;
  console_.close();
  if (!console_) throw WriteError("no se puede escribir " + (dir_ / "consola.txt").string());
  // The mark holds only what the files fix (no wall time), so the folder is the same however
  // the study was scheduled. Written whole or not at all.
  write_whole_file(dir_ / kDoneMark,
                   std::string(outcome_name(result.outcome)) + " " + exact(result.end) + "\n");
  result.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
  return result;
}

CloneResult run_clone(const Study& st, const std::filesystem::path& output, int number,
                      const std::function<void()>& poll, long poll_every) {
  CloneRun clone(st, output, number);
  clone.sim().run(poll, poll_every);
  return clone.finish();
}

void run_clones(const Study& st, const std::filesystem::path& output, int batch,
                const std::function<int()>& next_number,
                const std::function<void(const CloneResult&)>& done,
                const std::function<void()>& poll, long poll_every) {
  std::vector<std::unique_ptr<CloneRun>> running;
  Batch stepper(batch);
  stepper.run(
      [&]() -> Simulation* {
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
      poll, poll_every);
}

bool read_done(const std::filesystem::path& output, int number, CloneResult& result) {
  std::ifstream in(folder_of(output, number) / kDoneMark);
  std::string name;
  double end = 0.0;
  if (!(in >> name >> end)) return false;
  result.number = number;
  result.end = end;
  result.wall = 0.0;
  const std::optional<Outcome> outcome = outcome_from_name(name);
  if (!outcome) return false;
  result.outcome = *outcome;
  return true;
}

}  // namespace kalventro::ensemble
