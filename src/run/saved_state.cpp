// A run's checkpoint: its whole state between two steps as text, and the run taken up again
// from it.
//
// Every real is written in hexadecimal floating point (to_chars' hex form), which reads back
// as the very same double: a run resumed from its state takes the same steps, bit for bit, and
// so writes the same lines as the run that was never stopped. Every slot and identity of the
// tables is saved, occupied or not, so that nothing of the state is left to a default.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/constants.hpp"
#include "core/planets.hpp"
#include "run/run_tables.hpp"
#include "run/simulation.hpp"
#include "textio/errors.hpp"
#include "textio/register.hpp"

namespace kalventro {

namespace {

// Name and version number of the format. resume splits it at the space and checks both halves, so
// a state with another number is refused.
constexpr std::string_view kStateHeading = "kalventro-state 1";
// The state records these files' lengths without their names, so the order here is what ties each
// length to its file.
constexpr const char* kRunFiles[] = {"evolorb.txt", "ovalis.in", kRegisterFileName};

// One line of the state being written: a name, then its values.
class StateLine {
 public:
  StateLine(std::string& text, std::string_view name) : text_(text) { text_ += name; }
  // The newline comes when the object dies: an unnamed StateLine closes its line at the end of its
  // statement, a named one at the end of its block, which must come before more text is added.
  ~StateLine() { text_ += '\n'; }
  StateLine(const StateLine&) = delete;
  StateLine& operator=(const StateLine&) = delete;
  // Hex form without a 0x prefix: 1.0 is written 1p+0 and 0.5 is 1p-1. The longest finite double
  // takes 22 characters, so the buffer has room to spare.
  StateLine& operator<<(double v) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::hex);
    text_ += ' ';
    text_.append(buf, r.ptr);
    return *this;
  }
  StateLine& operator<<(long long v) {
    text_ += ' ';
    text_ += std::to_string(v);
    return *this;
  }
  // Without this overload an int would convert equally well to double and to long long, and the
  // call would be ambiguous.
  StateLine& operator<<(int v) { return *this << static_cast<long long>(v); }
  StateLine& operator<<(const Vec3& v) { return *this << v[0] << v[1] << v[2]; }
  StateLine& operator<<(std::string_view word) {
    text_ += ' ';
    text_ += word;
    return *this;
  }

 private:
  std::string& text_;
};

// The count goes before the entries so that StateReader::list knows how many to read: a removals
// list holding 3 and 5 becomes "removals 2 3 5". Entries are numbered from 1.
void put_list(std::string& text, std::string_view name, const StepList& list) {
  StateLine line(text, name);
  line << list.size();
  for (int m = 1; m <= list.size(); ++m) line << list[m];
}

// resume compares against these same words, so a change to one must be made in both places.
std::string_view event_name(const std::optional<Event>& event) {
  if (!event) return "none";
  switch (*event) {
    case Event::Ejection: return "ejection";
    case Event::SunCollision: return "sun";
    case Event::PlanetCollision: return "planet";
  }
  return "none";
}

// Reads a state line by line: each line must start with the name expected and hold exactly
// the values asked of it. Any other text throws StateError naming the line.
class StateReader {
 public:
  // first_line: the number of the state's first line in the file that holds it.
  StateReader(std::string_view text, int first_line) : text_(text), number_(first_line - 1) {}

  // The next line, which must be `name` followed by its values.
  void line(std::string_view name) {
    // Values left unread on the previous line show up here, when the next line is asked for; done
    // makes the same check for the last one.
    if (!words_.empty() && next_ < words_.size()) fail("more values than expected");
    if (pos_ >= text_.size()) fail("the state ends before " + std::string(name));
    const std::size_t end = text_.find('\n', pos_);
    // saved_state ends each line with a newline, so a line without one means the text was cut
    // short.
    if (end == std::string_view::npos) fail("the state ends without its last line");
    current_ = text_.substr(pos_, end - pos_);
    pos_ = end + 1;
    ++number_;
    words_.clear();
    next_ = 0;
    // Splits at every single space: "clock 0p+0 1p+0" gives three words. Two spaces in a row give
    // an empty word, which real and integer refuse.
    for (std::size_t k = 0; k < current_.size();) {
      const std::size_t stop = current_.find(' ', k);
      const std::size_t e = stop == std::string_view::npos ? current_.size() : stop;
      words_.push_back(current_.substr(k, e - k));
      k = e + 1;
    }
    if (words_.empty() || words_[0] != name) fail("expected " + std::string(name));
    next_ = 1;
  }
  // The whole state was read: nothing follows.
  void done() {
    if (next_ < words_.size()) fail("more values than expected");
    if (pos_ != text_.size()) fail("text after the end of the state");
  }

  std::string_view word() {
    if (next_ >= words_.size()) fail("fewer values than expected");
    return words_[next_++];
  }
  double real() {
    const std::string_view w = word();
    double v = 0.0;
    const auto r = std::from_chars(w.data(), w.data() + w.size(), v, std::chars_format::hex);
    if (r.ec != std::errc() || r.ptr != w.data() + w.size()) fail("not a real: " + std::string(w));
    // No quantity of a run is infinite or undefined: such a value would only spread.
    if (!std::isfinite(v)) fail("not a finite real: " + std::string(w));
    return v;
  }
  long long integer(long long lo, long long hi) {
    const std::string_view w = word();
    long long v = 0;
    const auto r = std::from_chars(w.data(), w.data() + w.size(), v);
    if (r.ec != std::errc() || r.ptr != w.data() + w.size() || v < lo || v > hi) {
      fail("not an integer in " + std::to_string(lo) + ".." + std::to_string(hi) + ": " + std::string(w));
    }
    return v;
  }
  int small(int lo, int hi) { return static_cast<int>(integer(lo, hi)); }
  bool flag() { return integer(0, 1) != 0; }
  void vec(Vec3& v) {
    for (double& c : v) c = real();
  }
  void list(std::string_view name, StepList& list) {
    line(name);
    list.clear();
    const int n = small(0, kListSize);
    for (int m = 1; m <= n; ++m) list.add(small(-1000000, 1000000));
  }

  int number() const { return number_; }  // of the line read last
  [[noreturn]] void fail(const std::string& what) const {
    throw StateError("saved state, line " + std::to_string(number_) + ": " + what);
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  int number_ = 0;
  std::string_view current_;
  std::vector<std::string_view> words_;
  // Index in words_ of the next value to hand out; line sets it to 1, past the name, and it equals
  // words_.size() once the line is used up.
  std::size_t next_ = 0;
};

// The slots a state holds: the planets and the asteroid, and never fewer than five, so that a
// run of one planet saves the same text as it always has (its unused slots included).
constexpr int kFewestSavedSlots = 5;
int saved_slots(int planet_count) { return std::max(kFewestSavedSlots, planet_count + 1); }

}  // namespace

std::string Simulation::saved_state() const {
  const Tables& t = *tables_;
  const Bodies& b = t.bodies;
  const RunSettings& s = t.settings;
  std::string text(kStateHeading);
  text += '\n';
  StateLine(text, "planet") << chosen_planet_ << rhill_;
  {
    const Elements& o = asteroid_.orbit;
    StateLine(text, "asteroid") << o.a << o.e << o.i << o.node << o.argper << asteroid_.posini << asteroid_.moid;
  }
  StateLine(text, "clock") << time_ << steps_taken_ << since_output_ << half_ << moid_last_;
  StateLine(text, "outcome") << (ended_ ? 1 : 0) << (asteroid_gone_ ? 1 : 0) << outcome_name(end_.outcome) << end_.time
                         << static_cast<long long>(end_.step) << event_name(events_.last_removal);
  StateLine(text, "settings") << s.planet.step << s.planet.output_interval << s.planet.total_time
                              << s.planet.moid_samples << s.sun_radius << s.sun_fall_distance << s.ejection_inner
                              << s.ejection_outer << s.extrapolation.first_divisor_exponent
                              << s.extrapolation.divisor_growth_exponent << s.extrapolation.halvings
                              << s.extrapolation.max_columns;
  StateLine(text, "bodies") << b.planet_count << b.count;
  for (int k = 1; k <= saved_slots(b.planet_count); ++k) {
    StateLine(text, "slot") << k << b.pos[k] << b.vel[k] << b.pos0[k] << b.vel0[k] << b.dist[k] << b.epoch_jd[k]
                            << b.radius[k] << b.gm[k] << b.hill_factor[k] << b.identity[k] << b.planet_number[k]
                            << b.radial_sense[k];
  }
  put_list(text, "removals", t.lists.removals);
  put_list(text, "collision_pairs", t.lists.collision_pairs);
  put_list(text, "skip_first_half", t.lists.skip_first_half);
  put_list(text, "skip_second_half", t.lists.skip_second_half);
  {
    StateLine line(text, "files");
    for (const char* name : kRunFiles) {
      std::error_code ec;
      const auto size = std::filesystem::file_size(path_of(name), ec);
      // A file not written yet (the register before the first passage) is empty.
      line << (ec ? 0LL : static_cast<long long>(size));
    }
  }
  text += "end\n";
  return text;
}

struct Simulation::ParsedState {
  int planet = 0;
  double rhill = 0.0;
  TypedAsteroid asteroid;
  double time = 0.0, steps = 0.0, since = 0.0, half = 0.0, moid = 0.0;
  bool gone = false;
  RunEnd run_end;
  std::optional<Event> last_removal;
  std::unique_ptr<Tables> tables = std::make_unique<Tables>();
  std::uintmax_t lengths[std::size(kRunFiles)] = {};
  long long outputs = 0;  // outputs written after the one at time 0
};

void Simulation::parse_state(std::string_view state, int first_line, ParsedState& p) {
  StateReader in(state, first_line);
  in.line(kStateHeading.substr(0, kStateHeading.find(' ')));
  if (in.word() != kStateHeading.substr(kStateHeading.find(' ') + 1)) in.fail("a state of another version");

  in.line("planet");
  const int planet = p.planet = in.small(1, kPlanetCount);
  p.rhill = in.real();
  if (p.rhill != dialogue_hill_radius(planet)) in.fail("not the Hill radius of planet " + std::to_string(planet));
  TypedAsteroid& ast = p.asteroid;
  in.line("asteroid");
  ast.orbit.a = in.real();
  ast.orbit.e = in.real();
  ast.orbit.i = in.real();
  ast.orbit.node = in.real();
  ast.orbit.argper = in.real();
  ast.posini = in.real();
  ast.moid = in.real();
  // The dialogue takes no other eccentricity.
  if (!(ast.orbit.e >= 0.0 && ast.orbit.e < 1.0)) in.fail("an eccentricity outside [0, 1)");
  in.line("clock");
  p.time = in.real();
  p.steps = in.real();
  p.since = in.real();
  p.half = in.real();
  p.moid = in.real();
  const int clock_line = in.number();
  in.line("outcome");
  const bool ended = in.flag();
  p.gone = in.flag();
  const std::optional<Outcome> outcome = outcome_from_name(in.word());
  if (!outcome) in.fail("not an outcome");
  p.run_end = RunEnd{*outcome, in.real(), static_cast<long>(in.integer(0, 1LL << 62))};
  if (const std::string_view e = in.word(); e == "ejection") {
    p.last_removal = Event::Ejection;
  } else if (e == "sun") {
    p.last_removal = Event::SunCollision;
  } else if (e == "planet") {
    p.last_removal = Event::PlanetCollision;
  } else if (e != "none") {
    in.fail("not an event: " + std::string(e));
  }
  if (ended) in.fail("the run had ended: there is nothing to take up");

  RunSettings& s = p.tables->settings;
  in.line("settings");
  s.planet.step = in.real();
  s.planet.output_interval = in.real();
  s.planet.total_time = in.real();
  s.planet.moid_samples = in.small(1, 1000000000);
  s.sun_radius = in.real();
  s.sun_fall_distance = in.real();
  s.ejection_inner = in.real();
  s.ejection_outer = in.real();
  s.extrapolation.first_divisor_exponent = in.small(0, 64);
  s.extrapolation.divisor_growth_exponent = in.small(0, 64);
  s.extrapolation.halvings = in.small(0, 1000);
  s.extrapolation.max_columns = in.small(1, 1000);
  // Every run of a planet has its settings; only the step may be divided and the total time
  // set (a study's), and a run goes forward.
  {
    const PlanetSettings& own = kPlanetSettings[planet];
    bool divided = false;
    for (int d = 1; d <= kMaxStepDivisor && !divided; ++d) divided = s.planet.step == own.step / static_cast<double>(d);
    if (!divided) in.fail("a step that is not planet " + std::to_string(planet) + "'s over 1 to " +
                          std::to_string(kMaxStepDivisor));
    if (s.planet.output_interval != own.output_interval || s.planet.moid_samples != own.moid_samples) {
      in.fail("an output interval or MOID sampling that is not planet " + std::to_string(planet) + "'s");
    }
    if (!(s.planet.total_time > 0.0)) in.fail("a total time that is not positive");
    const RunSettings every;
    const ExtrapolationTuning& x = s.extrapolation;
    if (s.sun_radius != every.sun_radius || s.sun_fall_distance != every.sun_fall_distance ||
        s.ejection_inner != every.ejection_inner || s.ejection_outer != every.ejection_outer ||
        x.first_divisor_exponent != every.extrapolation.first_divisor_exponent ||
        x.divisor_growth_exponent != every.extrapolation.divisor_growth_exponent ||
        x.halvings != every.extrapolation.halvings || x.max_columns != every.extrapolation.max_columns) {
      in.fail("limits or tuning other than every run's");
    }
  }
  Bodies& b = p.tables->bodies;
  in.line("bodies");
  b.planet_count = in.small(1, kSlots);
  b.count = in.small(1, saved_slots(b.planet_count));  // the slots the state holds
  // A run holds its planets and its asteroid until the asteroid goes, and it ends then (at the
  // latest after the output its last step writes).
  if (b.count != b.planet_count + (p.gone ? 0 : 1)) {
    const std::string planets = b.planet_count == 1 ? "one planet" : std::to_string(b.planet_count) + " planets";
    in.fail("not " + planets + " and " + std::string(p.gone ? "no asteroid (it is gone)" : "one asteroid"));
  }
  for (int k = 1; k <= saved_slots(b.planet_count); ++k) {
    in.line("slot");
    if (in.small(1, kSlots) != k) in.fail("slots out of order");
    in.vec(b.pos[k]);
    in.vec(b.vel[k]);
    in.vec(b.pos0[k]);
    in.vec(b.vel0[k]);
    b.dist[k] = in.real();
    b.epoch_jd[k] = in.real();
    b.radius[k] = in.real();
    b.gm[k] = in.real();
    b.hill_factor[k] = in.real();
    b.identity[k] = in.small(0, kSlots);
    b.planet_number[k] = in.small(0, kAsteroidCode);
    b.radial_sense[k] = in.small(-1, 1);
    // Identities are given once, in slot order, and no slot has moved while the asteroid stays;
    // the planet numbers are the planet's and the asteroid's, and no other body's.
    const int identity = k <= b.count ? k : 0;
    if (b.identity[k] != identity && k <= b.count) in.fail("slot " + std::to_string(k) + " holds another identity");
    // With one planet, it is the run's; with several, they are in the order of their numbers,
    // the run's among them, and the asteroid's identity follows theirs.
    const int given = b.planet_number[k];
    const int planets = b.planet_count;
    const bool sound = planets == 1 ? given == (k == 1 ? planet : k == 2 ? kAsteroidCode : 0)
                       : k <= planets ? given >= 1 && given <= kPlanetCount && (k == 1 || given > b.planet_number[k - 1])
                       : given == (k == planets + 1 ? kAsteroidCode : 0);
    if (!sound) {
      const std::string wanted = planets == 1 || k > planets
                                     ? std::to_string(k == 1 ? planet : k == planets + 1 ? kAsteroidCode : 0)
                                     : "a planet's after identity " + std::to_string(k - 1) + "'s";
      in.fail("identity " + std::to_string(k) + " has planet number " + std::to_string(given) + ", not " + wanted);
    }
  }
  bool among = false;
  for (int k = 1; k <= b.planet_count; ++k) among = among || b.planet_number[k] == planet;
  if (!among) in.fail("planet " + std::to_string(planet) + " is not among the run's planets");
  in.list("removals", p.tables->lists.removals);
  in.list("collision_pairs", p.tables->lists.collision_pairs);
  in.list("skip_first_half", p.tables->lists.skip_first_half);
  in.list("skip_second_half", p.tables->lists.skip_second_half);
  in.line("files");
  for (std::uintmax_t& length : p.lengths) length = static_cast<std::uintmax_t>(in.integer(0, 1LL << 62));
  in.line("end");
  in.done();

  // The clock: a whole number of steps, the time their product (as the run counts it), the half
  // step half of the step, and the steps summed since the last output within one interval, the
  // outputs before it a whole number of intervals.
  const double step = s.planet.step, interval = s.planet.output_interval;
  const auto clock_fails = [&](const std::string& what) {
    throw StateError("saved state, line " + std::to_string(clock_line) + ": " + what);
  };
  if (!(p.steps >= 0.0 && p.steps <= 0x1p53 && p.steps == std::floor(p.steps))) {
    clock_fails("a step count that is not a whole number of steps");
  }
  if (p.time != p.steps * step) clock_fails("a time that is not the step count times the step");
  if (p.half != step * 0.5) clock_fails("a half step that is not half the step");
  if (!(p.since >= 0.0 && p.since < interval + kOutputTolerance)) {
    clock_fails("a time since the last output outside one output interval");
  }
  const double outputs = (p.time - p.since) / interval;
  p.outputs = std::llround(outputs);
  if (std::fabs(outputs - static_cast<double>(p.outputs)) > 1e-6) {
    clock_fails("the last output not a whole number of output intervals ago");
  }
  // A run past its total time by more than the step that writes an output has ended.
  if (p.time > s.planet.total_time + 1.5 * step) clock_fails("a time past the total time");
}

SavedRun Simulation::read_state(std::string_view state, int first_line) {
  ParsedState p;
  parse_state(state, first_line, p);
  SavedRun run{p.planet, p.asteroid, p.tables->settings.planet.step, p.tables->settings.planet.total_time, p.time, {}};
  for (int k = 1; k <= p.tables->bodies.planet_count; ++k) run.planets.push_back(p.tables->bodies.planet_number[k]);
  return run;
}

namespace {

// Whether the first `length` bytes of the file end a line, and how many lines they hold; a
// length 0 holds none.
bool whole_lines(const std::string& path, std::uintmax_t length, long long& lines) {
  lines = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) return length == 0;
  char buf[65536];
  char last = '\n';
  for (std::uintmax_t left = length; left > 0;) {
    const std::streamsize n = static_cast<std::streamsize>(std::min<std::uintmax_t>(left, sizeof buf));
    in.read(buf, n);
    if (in.gcount() != n) return false;
    lines += std::count(buf, buf + n, '\n');
    last = buf[n - 1];
    left -= static_cast<std::uintmax_t>(n);
  }
  return last == '\n';
}

}  // namespace

void Simulation::resume(std::string_view state, int first_line) {
  if (started_) throw StateError("a run that has started cannot take up a saved state");
  // Everything is read into copies first: the run changes only once the whole state is sound.
  ParsedState p;
  parse_state(state, first_line, p);

  // The files must hold at least what the state saw written: a shorter one lost lines that
  // the run would not write again. Each length ends a line, and evolorb.txt's holds its heading,
  // the line at time 0 and one line for each output since (none at the output where the
  // asteroid went).
  for (std::size_t f = 0; f < std::size(kRunFiles); ++f) {
    const std::string path = path_of(kRunFiles[f]);
    const std::uintmax_t length = p.lengths[f];
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec && length > 0) throw StateError(path + " is missing (" + ec.message() + ")");
    if (!ec && size < length) {
      throw StateError(path + " holds " + std::to_string(size) + " bytes, fewer than the " +
                       std::to_string(length) + " the saved state recorded");
    }
    long long lines = 0;
    if (!whole_lines(path, length, lines)) {
      throw StateError("the saved state records a length of " + path + " (" + std::to_string(length) +
                       " bytes) that cuts a line in two");
    }
    if (f == 0) {
      const long long expected = 2 + p.outputs - (p.gone ? 1 : 0);
      if (lines != expected) {
        throw StateError("the saved state records a length of " + path + " that holds " + std::to_string(lines) +
                         (lines == 1 ? " line" : " lines") + ", where its heading and the outputs to its time are " +
                         std::to_string(expected));
      }
    }
  }
  for (std::size_t f = 0; f < std::size(kRunFiles); ++f) {
    const std::string path = path_of(kRunFiles[f]);
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) {
      // A link refused is no fault of the state: the run cannot write there at all.
      const int err = cut_back(path, p.lengths[f], links_);
      if (err == ELOOP && links_ == Links::Refuse) throw WriteError(open_failure(path, err));
      if (err != 0) {
        throw StateError(path + " cannot be cut back to " + std::to_string(p.lengths[f]) + " bytes: " +
                         std::strerror(err));
      }
    }
  }
  evolorb_.open("a");
  ovalis_.open("a");

  p.tables->planet_orbit = planet_moid_orbit(p.planet);
  tables_ = std::move(p.tables);
  chosen_planet_ = p.planet;
  rhill_ = p.rhill;
  asteroid_ = p.asteroid;
  time_ = p.time;
  steps_taken_ = p.steps;
  since_output_ = p.since;
  half_ = p.half;
  moid_last_ = p.moid;
  ended_ = false;
  asteroid_gone_ = p.gone;
  end_ = p.run_end;
  events_.last_removal = p.last_removal;
  started_ = true;
}

}  // namespace kalventro
