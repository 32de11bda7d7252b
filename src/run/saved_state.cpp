// A run's checkpoint: its whole state between two steps as text, and the run taken up again
// from it.
//
// Every real is written in hexadecimal floating point (to_chars' hex form), which reads back
// as the very same double: a run resumed from its state takes the same steps, bit for bit, and
// so writes the same lines as the run that was never stopped. Every slot and identity of the
// tables is saved, occupied or not, so that nothing of the state is left to a default.
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/planets.hpp"
#include "run/run_tables.hpp"
#include "run/simulation.hpp"
#include "textio/errors.hpp"
#include "textio/register.hpp"

namespace kalventro {

namespace {

constexpr std::string_view kStateHeading = "kalventro-state 1";
constexpr const char* kRunFiles[] = {"evolorb.txt", "ovalis.in", kRegisterFileName};

// One line of the state being written: a name, then its values.
class StateLine {
 public:
  StateLine(std::string& text, std::string_view name) : text_(text) { text_ += name; }
  ~StateLine() { text_ += '\n'; }
  StateLine(const StateLine&) = delete;
  StateLine& operator=(const StateLine&) = delete;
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

void put_list(std::string& text, std::string_view name, const StepList& list) {
  StateLine line(text, name);
  line << list.size();
  for (int m = 1; m <= list.size(); ++m) line << list[m];
}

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
  explicit StateReader(std::string_view text) : text_(text) {}

  // The next line, which must be `name` followed by its values.
  void line(std::string_view name) {
    if (!words_.empty() && next_ < words_.size()) fail("more values than expected");
    if (pos_ >= text_.size()) fail("the state ends before " + std::string(name));
    const std::size_t end = text_.find('\n', pos_);
    if (end == std::string_view::npos) fail("the state ends without its last line");
    current_ = text_.substr(pos_, end - pos_);
    pos_ = end + 1;
    ++number_;
    words_.clear();
    next_ = 0;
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

  [[noreturn]] void fail(const std::string& what) const {
    throw StateError("saved state, line " + std::to_string(number_) + ": " + what);
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  int number_ = 0;
  std::string_view current_;
  std::vector<std::string_view> words_;
  std::size_t next_ = 0;
};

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
  for (int k = 1; k <= kSlots; ++k) {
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

void Simulation::resume(std::string_view state) {
  if (started_) throw StateError("a run that has started cannot take up a saved state");
  StateReader in(state);
  in.line(kStateHeading.substr(0, kStateHeading.find(' ')));
  if (in.word() != kStateHeading.substr(kStateHeading.find(' ') + 1)) in.fail("a state of another version");

  // Everything is read into copies first: the run changes only once the whole state is sound.
  in.line("planet");
  const int planet = in.small(1, kPlanetCount);
  const double rhill = in.real();
  TypedAsteroid ast;
  in.line("asteroid");
  ast.orbit.a = in.real();
  ast.orbit.e = in.real();
  ast.orbit.i = in.real();
  ast.orbit.node = in.real();
  ast.orbit.argper = in.real();
  ast.posini = in.real();
  ast.moid = in.real();
  in.line("clock");
  const double time = in.real(), steps = in.real(), since = in.real(), half = in.real(), moid = in.real();
  in.line("outcome");
  const bool ended = in.flag(), gone = in.flag();
  const std::optional<Outcome> outcome = outcome_from_name(in.word());
  if (!outcome) in.fail("not an outcome");
  RunEnd run_end{*outcome, in.real(), static_cast<long>(in.integer(0, 1LL << 62))};
  std::optional<Event> last_removal;
  if (const std::string_view e = in.word(); e == "ejection") {
    last_removal = Event::Ejection;
  } else if (e == "sun") {
    last_removal = Event::SunCollision;
  } else if (e == "planet") {
    last_removal = Event::PlanetCollision;
  } else if (e != "none") {
    in.fail("not an event: " + std::string(e));
  }
  if (ended) in.fail("the run had ended: there is nothing to take up");

  auto tables = std::make_unique<Tables>();
  RunSettings& s = tables->settings;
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
  Bodies& b = tables->bodies;
  in.line("bodies");
  b.planet_count = in.small(1, kSlots);
  b.count = in.small(1, kSlots);
  for (int k = 1; k <= kSlots; ++k) {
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
    b.planet_number[k] = in.small(0, 1000);
    b.radial_sense[k] = in.small(-1, 1);
  }
  in.list("removals", tables->lists.removals);
  in.list("collision_pairs", tables->lists.collision_pairs);
  in.list("skip_first_half", tables->lists.skip_first_half);
  in.list("skip_second_half", tables->lists.skip_second_half);
  in.line("files");
  std::uintmax_t lengths[std::size(kRunFiles)];
  for (std::uintmax_t& length : lengths) length = static_cast<std::uintmax_t>(in.integer(0, 1LL << 62));
  in.line("end");
  in.done();

  // The files must hold at least what the state saw written: a shorter one lost lines that
  // the run would not write again.
  for (std::size_t f = 0; f < std::size(kRunFiles); ++f) {
    const std::string path = path_of(kRunFiles[f]);
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec && lengths[f] > 0) throw StateError(path + " is missing (" + ec.message() + ")");
    if (!ec && size < lengths[f]) {
      throw StateError(path + " holds " + std::to_string(size) + " bytes, fewer than the " +
                       std::to_string(lengths[f]) + " the saved state recorded");
    }
  }
  for (std::size_t f = 0; f < std::size(kRunFiles); ++f) {
    const std::string path = path_of(kRunFiles[f]);
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) {
      // A link refused is no fault of the state: the run cannot write there at all.
      const int err = cut_back(path, lengths[f], links_);
      if (err == ELOOP && links_ == Links::Refuse) throw WriteError(open_failure(path, err));
      if (err != 0) {
        throw StateError(path + " cannot be cut back to " + std::to_string(lengths[f]) + " bytes: " +
                         std::strerror(err));
      }
    }
  }
  evolorb_.open("a");
  ovalis_.open("a");

  tables->planet_orbit = planet_moid_orbit(planet);
  tables_ = std::move(tables);
  chosen_planet_ = planet;
  rhill_ = rhill;
  asteroid_ = ast;
  time_ = time;
  steps_taken_ = steps;
  since_output_ = since;
  half_ = half;
  moid_last_ = moid;
  ended_ = false;
  asteroid_gone_ = gone;
  end_ = run_end;
  events_.last_removal = last_removal;
  started_ = true;
}

}  // namespace kalventro
