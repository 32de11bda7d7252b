/*
 * Runs the report tool on a study's output folder, checks the JSON it prints and turns it, with
 * the study's settings, into a plain-text summary. run_report starts the tool as a child process
 * through run_report_tool, reads its standard output to the end, parses it and keeps a copy in
 * report/report.json. read_report then walks that document with Value, which refuses a bad value
 * by its path, and fills a ReportStudy; summary_text joins the text parts made from it. Parts with
 * nothing to say return an empty text. While the child runs, ForwardSignals and two process-wide
 * variables pass stop signals on to it, so only one report may run at a time.
 */
#include "summary.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <stdexcept>

#include "catalogue.hpp"
#include "core/planets.hpp"
#include "files.hpp"

namespace kalventro::ensemble {

namespace {

using nlohmann::json;

// One value of the report's document and where it lies in it ("study.survival.median_ci"), so
// that a value of the wrong type, length or range is refused with a message naming its key,
// before the summary uses it (an array indexed past its end, a count that does not fit an int).
class Value {
 public:
  // Keeps a reference to j, not a copy, so the document must outlive this Value and those made
  // from it by at().
  Value(const json& j, std::string path) : j_(j), path_(std::move(path)) {}

  // Does not return, which lets the checks below go straight on to use the value they have just
  // tested.
  [[noreturn]] void fail(const std::string& what) const {
    throw std::runtime_error("the report's JSON document: " + path_ + " " + what);
  }
  bool is_null() const { return j_.is_null(); }
  // Gives false rather than an error when the value is not an object, so a key can be asked for
  // before the type is known.
  bool has(const char* key) const { return j_.is_object() && j_.contains(key); }

  // A missing key is an error here, while a key holding null is handed back as a null Value for
  // the caller to judge. The key is looked up first because operator[] on a const json has no
  // defined result for an absent one.
  Value at(const char* key) const {
    if (!j_.is_object()) fail("must be an object");
    if (!j_.contains(key)) fail(std::string("lacks the key '") + key + "'");
    // The root has an empty path, so its children are named "study" and not ".study"; deeper ones
    // are joined by dots.
    return Value(j_[key], path_.empty() ? std::string(key) : path_ + "." + key);
  }
  Value at(std::size_t k) const {
    // array() refuses a value that is no array before the index is compared. With two values, k =
    // 2 fails and the message asks for more than 2.
    if (k >= array()) fail("must hold more than " + std::to_string(k) + " values");
    return Value(j_[k], path_ + "[" + std::to_string(k) + "]");
  }

  // An array; of n values when n is given.
  std::size_t array(std::optional<std::size_t> n = std::nullopt) const {
    // Without n the length is free and is returned as the bound for the caller's loop.
    if (!j_.is_array()) fail("must be an array");
    if (n && j_.size() != *n) fail("must hold " + std::to_string(*n) + " values (it holds " + std::to_string(j_.size()) + ")");
    return j_.size();
  }

  // A finite number from lo to hi.
  double real(double lo = -HUGE_VAL, double hi = HUGE_VAL) const {
    if (!j_.is_number()) fail("must be a number");
    const double v = j_.get<double>();
    // Both ends of the range are allowed. isfinite has to be asked as well, since a NaN compares
    // false with lo and hi and infinity passes the default bounds.
    if (!std::isfinite(v) || v < lo || v > hi) fail("is out of range (" + exact_text(v) + ")" + bounds(lo, hi));
    return v;
  }
  double probability() const { return real(0.0, 1.0); }

  // A number or null (a value the report could not work out); absent is taken as null.
  std::optional<double> optional_real(double lo = -HUGE_VAL, double hi = HUGE_VAL) const {
    // Only null is let through: a number that is present still has to lie within the bounds.
    if (j_.is_null()) return std::nullopt;
    return real(lo, hi);
  }

  // A whole number (a count) that fits an int: 3, 3.0; not 1e300 nor -1.
  int count() const {
    if (!j_.is_number()) fail("must be a whole number");
    const double v = j_.get<double>();
    // 3.0 equals its floor and passes; 2.5 has floor 2 and fails. The upper limit is tested before
    // the cast below, because converting a double that does not fit an int is undefined.
    if (!std::isfinite(v) || v != std::floor(v) || v < 0.0 || v > INT_MAX) {
      fail("must be a whole number from 0 to " + std::to_string(INT_MAX) + " (got " + exact_text(v) + ")");
    }
    if (j_.is_number_unsigned() && j_.get<std::uint64_t>() > static_cast<std::uint64_t>(INT_MAX)) fail("is too large");
    return static_cast<int>(v);
  }

  std::string text() const {
    if (!j_.is_string()) fail("must be a text");
    return j_.get<std::string>();
  }

  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    // n is read once, at the start of the loop, and that call also refuses a value that is not an
    // array.
    for (std::size_t k = 0, n = array(); k < n; ++k) out.push_back(at(k).text());
    return out;
  }

  // [low, high], two numbers.
  Range range(double lo = -HUGE_VAL, double hi = HUGE_VAL) const {
    // Asks for exactly two values, since at() alone would accept a longer array. The order of the
    // two ends is not checked.
    array(2);
    // The index is written as std::size_t{0} because a plain 0 could also be a null const char*,
    // which makes the choice between the two at() overloads ambiguous.
    return {at(std::size_t{0}).real(lo, hi), at(std::size_t{1}).real(lo, hi)};
  }
  std::optional<Range> optional_range() const {
    if (j_.is_null()) return std::nullopt;
    return range();
  }

 private:
  static std::string exact_text(double v) {
    char buf[64];
    // 17 significant digits tell any two doubles apart, so a value just past a limit is not shown
    // as the limit itself.
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
  }
  static std::string bounds(double lo, double hi) {
    // Infinite bounds mean no limit: with neither end limited nothing is added, and with only a
    // lower one the message says "at least".
    if (lo == -HUGE_VAL && hi == HUGE_VAL) return "";
    if (hi == HUGE_VAL) return ": must be at least " + exact(lo);
    return ": must be " + exact(lo) + " to " + exact(hi);
  }

  const json& j_;
  std::string path_;
};

// A number or null under key; a key the document leaves out is taken as null.
std::optional<double> number(const Value& v, const char* key, double lo = -HUGE_VAL, double hi = HUGE_VAL) {
  // Tested before at(), which would throw for the missing key.
  if (!v.has(key)) return std::nullopt;
  return v.at(key).optional_real(lo, hi);
}

// path chooses between two shapes of the object: along the paths it counts lines and has the two
// MOID fractions, for the starting orbits it counts clones and has the range of inclinations. The
// fields of the other shape keep their defaults.
ReportStudy::Opik read_opik(const Value& j, bool path) {
  ReportStudy::Opik o;
  o.rate = j.at("rate").real(0.0);
  o.rate_intrinsic = j.at("rate_intrinsic").real(0.0);
  o.hill_rate = j.at("hill_rate").real(0.0);
  o.intrinsic = j.at("intrinsic").real(0.0);
  if (path) {
    o.count = j.at("lines").count();
    o.moid_below_hill = j.at("moid_below_hill").probability();
    o.moid_below_hill_uniform = j.at("moid_below_hill_uniform").probability();
  } else {
    o.count = j.at("clones").count();
    o.inclination = {j.at("inclination_min").real(0.0, 180.0), j.at("inclination_max").real(0.0, 180.0)};
  }
  return o;
}

// A null stands for a test that was not made and gives an empty optional, which test_lines skips.
std::optional<ReportStudy::Test> read_test(const Value& j) {
  if (j.is_null()) return std::nullopt;
  return ReportStudy::Test{j.at("observed").count(), j.at("expected").real(0.0), j.at("p_value").probability()};
}

ReportStudy::Survival read_survival(const Value& j) {
  ReportStudy::Survival s;
  s.n = j.at("n").count();
  s.events = j.at("events").count();
  s.median = number(j, "median", 0.0);
  const Value ci = j.at("median_ci");
  // Not read with range(), because either end of the median's interval may be null by itself while
  // the other is a number.
  ci.array(2);
  s.median_lo = ci.at(std::size_t{0}).optional_real(0.0);
  s.median_hi = ci.at(std::size_t{1}).optional_real(0.0);
  s.tau = j.at("tau").real(0.0);
  s.rmst = j.at("rmst").real();
  s.rmst95 = j.at("rmst_ci").range();
  return s;
}

// levels is the number of quantile levels of the whole population. Requiring as many quantiles,
// unless they are null, keeps the columns of the printed table under their headings.
ReportStudy::Population::Spread read_spread(const Value& j, std::size_t levels) {
  ReportStudy::Population::Spread s;
  s.objects = j.at("objects").count();
  s.without = j.at("without").count();
  s.mean = number(j, "mean", 0.0);
  s.mean95 = j.at("mean_95").optional_range();
  if (const Value q = j.at("quantiles"); !q.is_null()) {
    for (std::size_t k = 0, n = q.array(levels); k < n; ++k) s.quantiles.push_back(q.at(k).real(0.0));
  }
  return s;
}

ReportStudy::Population read_population(const Value& j) {
  ReportStudy::Population p;
  p.objects = j.at("objects").count();
  const Value levels = j.at("levels");
  // The levels are fractions from 0 to 1. They are read before the two spreads, which need their
  // count.
  for (std::size_t k = 0, n = levels.array(); k < n; ++k) p.levels.push_back(levels.at(k).probability());
  p.supersizing = read_spread(j.at("supersizing"), p.levels.size());
  p.opik_start = read_spread(j.at("opik_start"), p.levels.size());
  const Value rows = j.at("by_object");
  for (std::size_t k = 0, n = rows.array(); k < n; ++k) {
    const Value row = rows.at(k);
    const Value designation = row.at("designation");
    // An object without a designation is listed as "-". Its end has no bounds, while the two rates
    // must not be negative.
    p.by_object.push_back({designation.is_null() ? "-" : designation.text(), row.at("outcome").text(),
                           number(row, "end"), number(row, "supersizing", 0.0), number(row, "opik_start", 0.0)});
  }
  return p;
}

// format must hold exactly one conversion for a double. A text longer than 63 characters is cut by
// snprintf.
std::string fmt(const char* format, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

// A missing value is shown as "-", so callers need not test for it.
std::string g(std::optional<double> v, const char* format = "%.4g") {
  return v ? fmt(format, *v) : std::string("-");
}

std::string interval(Range ci, const char* format = "%.3g") {
  return "95 %: " + fmt(format, ci.first) + " to " + fmt(format, ci.second);
}

// planet is used as an index without a check, so it must be 1 to 8 as in Study.
std::string planet_name(int planet) {
  std::string name(kPlanetNames[planet]);
  // Takes off trailing blanks only. For a name of blanks find_last_not_of gives npos, npos + 1
  // wraps to 0, and the whole name is erased.
  name.erase(name.find_last_not_of(' ') + 1);
  return name;
}

// ---------------------------------------------------------------- the summary's parts

std::string settings_lines(const Study& st) {
  std::string spread;
  if (st.spread.posini) spread += "; starts spread evenly over 0-360 deg";
  const std::pair<const char*, double> sig[] = {{"a", st.spread.a}, {"e", st.spread.e}, {"i", st.spread.i},
                                                {"node", st.spread.node}, {"argper", st.spread.argper}};
  for (const auto& [name, sigma] : sig) {
    // A sigma of 0 leaves its element as given, so it is not mentioned. Reals go through exact()
    // here so that they can be typed back as the same values.
    if (sigma > 0.0) spread += std::string("; sigma ") + name + " " + exact(sigma);
  }
  const std::string text = "study: " + std::to_string(st.clones) + " clones of a " + exact(st.a) + " AU, e " + exact(st.e) +
         ", i " + exact(st.i) + ", node " + exact(st.node) + ", argper " + exact(st.argper) + ", start " +
         exact(st.posini) + " deg" + spread + "; seed " + std::to_string(st.seed) + "\n" + "planet " +
         std::to_string(st.planet) + " (" + planet_name(st.planet) + "), total time " + fmt("%g", st.tfin()) +
         " yr per clone" +
         (st.step_divisor != 1 ? "; step " + exact(st.step()) + " yr (the planet's divided by " +
                                     std::to_string(st.step_divisor) + ")"
                               : std::string()) +
         "\n";
  // For orbits from a catalogue the typed elements may not describe the clones, so the ordinary
  // text is handed on to the catalogue's own function.
  return st.catalogue ? catalogue_settings_lines(st, text) : text;
}

std::string outcome_lines(const ReportStudy& r) {
  static const std::pair<const char*, const char*> labels[] = {{"survived", "survived"},
                                                              {"collided", "collided with the planet"},
                                                              {"sun", "fell into the Sun"},
                                                              {"ejected", "ejected"},
                                                              {"incomplete", "incomplete"}};
  std::string o = "outcomes (95 % Wilson intervals):\n";
  for (const auto& out : r.outcomes) {
    // A kind missing from the table is shown under its own name. The pointer stays valid because
    // out refers to a string held by r.
    const char* label = out.kind.c_str();
    for (const auto& [kind, text] : labels) {
      if (out.kind == kind) label = text;
    }
    char buf[200];
    std::snprintf(buf, sizeof buf, "  %-24s %5d of %d = %.4f (95 %%: %.4f to %.4f)\n", label, out.count, out.n,
                  out.fraction, out.wilson95.first, out.wilson95.second);
    o += buf;
  }
  return o;
}

std::string direct_lines(const Study& st, const ReportStudy& r) {
  if (!r.direct) return "";
  const auto& d = *r.direct;
  std::string o = "  direct: " + std::to_string(d.collisions) + " of " + std::to_string(d.clones) + " clones within " +
                  fmt("%g", st.tfin()) + " yr = " + fmt("%.4f", d.incidence) + " (" +
                  interval(d.incidence95, "%.4f") + "; " + d.incidence_method + ")\n";
  // The rate is written only together with its interval; if either is missing the line is left out
  // and the incidence above stands alone.
  if (d.rate && d.rate95) {
    o += "  direct per year of life: " + fmt("%.3g", *d.rate) + " /yr (" + interval(*d.rate95) + "; " +
         std::to_string(d.collisions) + " in " + fmt("%g", d.clone_years) + " clone-years)\n";
  }
  return o;
}

std::string supersizing_lines(const ReportStudy& r) {
  const auto& ss = r.supersizing;
  // Without a rate the whole block is dropped, its notes included.
  if (!ss.rate) return "";
  std::string o = "  super-sized Hill sphere: " + fmt("%.3g", *ss.rate) + " /yr";
  if (ss.rate95) o += " (" + interval(*ss.rate95) + ", " + ss.method + ")";
  o += "; " + fmt("%.3g", ss.expected) + " expected collisions from " + std::to_string(ss.passages) +
       " passages inside R_H in " + g(ss.span, "%g") + " yr\n";
  for (const auto& note : ss.notes) o += "    note: " + note + "\n";
  return o;
}

std::string intrinsic_line(const ReportStudy& r) {
  // The super-sizing value leads the line and the Opik values are only added to it, so without it
  // there is no line even when they exist.
  if (!r.supersizing.intrinsic) return "";
  std::string o = "  intrinsic collision probability: " + fmt("%.3g", *r.supersizing.intrinsic) +
                  " km^-2 yr^-1 (super-sizing)";
  if (r.opik_path) o += ", " + fmt("%.3g", r.opik_path->intrinsic) + " (Opik-Wetherill along the paths)";
  if (r.opik_start) o += ", " + fmt("%.3g", r.opik_start->intrinsic) + " (starting orbits)";
  return o + "\n";
}

std::string opik_lines(const ReportStudy& r) {
  std::string o;
  if (r.opik_start) {
    const auto& s = *r.opik_start;
    // The two ends are compared as printed, not as doubles: 10.01 and 10.04 both become "10", and
    // the line says "10" instead of "10 to 10".
    const std::string lo = fmt("%.3g", s.inclination.first), hi = fmt("%.3g", s.inclination.second);
    o += "  Opik-Wetherill for each clone's starting a, e and mutual i (mean of " + std::to_string(s.count) +
         " clones; mutual i " + (lo == hi ? lo : lo + " to " + hi) + " deg): " + fmt("%.3g", s.rate) +
         " /yr with focusing (" + fmt("%.3g", s.rate_intrinsic) + " without); passages inside R_H " +
         fmt("%.3g", s.hill_rate) + " /yr\n";
  }
  if (r.opik_path) {
    const auto& p = *r.opik_path;
    o += "  Opik-Wetherill along the paths (" + std::to_string(p.count) + " lines of evolorb.txt, time-weighted): " +
         fmt("%.3g", p.rate) + " /yr with focusing (" + fmt("%.3g", p.rate_intrinsic) +
         " without); passages inside R_H " + fmt("%.3g", p.hill_rate) + " /yr\n";
    // The fractions from 0 to 1 are shown as percentages, so 0.25 becomes 25 %.
    o += "  MOID below R_H " + fmt("%.3g", 100.0 * p.moid_below_hill) +
         " % of the time (uniform argument of perihelion and node: " +
         fmt("%.3g", 100.0 * p.moid_below_hill_uniform) + " %)\n";
  }
  // The ratios of observed to predicted passages continue this line, so they appear only when the
  // observed rate is known.
  if (r.passage_rate) {
    o += "  passages inside R_H observed: " + fmt("%.3g", *r.passage_rate) + " /yr";
    if (r.ratio_start) o += "; observed/predicted " + fmt("%.3g", *r.ratio_start) + " (starting orbits)";
    if (r.ratio_path) o += ", " + fmt("%.3g", *r.ratio_path) + " (along the paths)";
    o += "\n";
  }
  return o;
}

std::string test_lines(const ReportStudy& r) {
  std::string o;
  // Points at the optionals in r rather than copying them. Hence *test is the optional and
  // (*test)-> reaches the result inside it.
  const std::pair<const char*, const std::optional<ReportStudy::Test>*> tests[] = {
      {"super-sizing", &r.test_supersizing},
      {"Opik-Wetherill along the paths", &r.test_opik_path},
      {"Opik-Wetherill for the starting orbits", &r.test_opik_start}};
  for (const auto& [name, test] : tests) {
    if (!*test) continue;
    o += "  Poisson test: " + std::to_string((*test)->observed) + " direct collisions against " +
         fmt("%.3g", (*test)->expected) + " expected by " + name + ": p = " + fmt("%.3g", (*test)->p) + "\n";
  }
  if (r.ks_statistic) {
    o += "  self-check b^2/b_H^2 uniform: KS D = " + fmt("%.3f", *r.ks_statistic) + ", p = " + g(r.ks_p, "%.3g") +
         " (" + std::to_string(r.self_check_n) + " passages)\n";
  }
  return o;
}

std::string survival_lines(const ReportStudy& r) {
  if (!r.survival) return "";
  const auto& km = *r.survival;
  std::string o = "mean life (Kaplan-Meier; survivors censored at their end):\n";
  // An empty median means that half of the clones were not removed within the time run. When the
  // median exists, an end of its interval that is missing is shown as "-".
  o += "  " + std::to_string(km.n) + " clones, " + std::to_string(km.events) + " removed; " +
       (km.median ? "median " + g(km.median) + " yr (95 %: " + g(km.median_lo) + " to " + g(km.median_hi) + ")"
                  : std::string("median not reached (more than half survive)")) +
       "\n";
  o += "  restricted mean life to " + fmt("%g", km.tau) + " yr: " + fmt("%.4g", km.rmst) + " yr (" +
       interval(km.rmst95, "%.4g") + ")\n";
  return o;
}

std::string picture_line(const ReportStudy& r) {
  if (r.pictures.empty()) return "";
  std::string o = "pictures: ";
  // The separator goes before each name but the first: "a.png" and "b.png" give "report/a.png,
  // report/b.png".
  for (std::size_t k = 0; k < r.pictures.size(); ++k) o += (k ? ", report/" : "report/") + r.pictures[k];
  return o + "\n";
}

std::string problem_lines(const ReportStudy& r) {
  if (r.problems.empty()) return "";
  std::string o = "lines left out of the clones' files: " + std::to_string(r.problems.size()) + "\n";
  // Shows the first five at most, while the count above covers them all.
  for (std::size_t k = 0; k < r.problems.size() && k < 5; ++k) o += "  " + r.problems[k] + "\n";
  return o;
}

// The signal that asks the command to stop, and the report tool's process while it runs.
volatile sig_atomic_t stop_signal = 0;
// 0 means that no tool is known to be running. Like stop_signal it is shared with the signal
// handler, which is why both are volatile sig_atomic_t.
volatile sig_atomic_t report_pid = 0;

// Runs as a signal handler, so it does no more than set a variable and call kill, which is allowed
// there; it must not allocate, lock or print.
extern "C" void pass_on(int sig) {
  stop_signal = sig;
  // The test for a positive pid matters: kill with pid 0 would signal this command's whole process
  // group.
  if (report_pid > 0) kill(static_cast<pid_t>(report_pid), sig);
}

// While the report tool runs, SIGTERM, SIGINT and SIGHUP are passed on to it rather than
// ending this command at once, which would leave the tool running on the study folder without
// the study's lock. Blocked from construction to child_started, so that one that comes while
// the tool is being started is delivered after its pid is known. A signal ignored when the
// command started (nohup) stays ignored.
class ForwardSignals {
 public:
  ForwardSignals() {
    // Both variables outlast the object, so whatever an earlier run left in them is cleared before
    // the handlers can read or set them.
    stop_signal = 0;
    report_pid = 0;
    sigemptyset(&set_);
    for (int sig : kSignals) sigaddset(&set_, sig);
    // Comes before the handlers are installed and before the caller forks. The mask saved here is
    // the one that child_started and restore put back.
    pthread_sigmask(SIG_BLOCK, &set_, &old_mask_);
    struct sigaction act {};
    // sa_flags stays 0, without SA_RESTART, so a signal makes a waiting read or waitpid fail with
    // EINTR; run_report_tool repeats both.
    act.sa_handler = pass_on;
    sigemptyset(&act.sa_mask);
    for (std::size_t k = 0; k < std::size(kSignals); ++k) {
      // The old action is saved for an ignored signal too, because restore() sets all three.
      sigaction(kSignals[k], nullptr, &old_[k]);
      if (old_[k].sa_handler != SIG_IGN) sigaction(kSignals[k], &act, nullptr);
    }
  }
  ForwardSignals(const ForwardSignals&) = delete;
  ForwardSignals& operator=(const ForwardSignals&) = delete;
  // Also covers leaving by an exception before finish(), as when fork fails.
  ~ForwardSignals() { restore(); }

  // In the forked child, before exec: the handlers and the mask as they were.
  void in_child() { restore(); }

  void child_started(pid_t pid) {
    // The pid must be stored before the mask is opened: a signal held back until now is delivered
    // by the next call, and its handler needs the pid to pass it on.
    report_pid = pid;
    pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
  }

  // Once the tool has ended: the handlers as they were; the signal that came meanwhile, or 0.
  int finish() {
    // From here on a late signal is only recorded, not sent to a pid that the system may already
    // have given to another process.
    report_pid = 0;
    restore();
    return stop_signal;
  }

 private:
  static constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

  void restore() {
    // finish() and then the destructor both come here; the second call must not set the handlers
    // and mask again.
    if (restored_) return;
    restored_ = true;
    // Signals are held back while the handlers are changed, so one that comes meanwhile meets the
    // old handler once the mask is put back. In the child this keeps pass_on from running in place
    // of the signal's usual effect.
    pthread_sigmask(SIG_BLOCK, &set_, nullptr);
    for (std::size_t k = 0; k < std::size(kSignals); ++k) sigaction(kSignals[k], &old_[k], nullptr);
    pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
  }

  sigset_t set_{}, old_mask_{};
  struct sigaction old_[3] {};
  bool restored_ = false;
};

}  // namespace

// Copies what it needs out of the document, so the result does not depend on it afterwards. A
// missing key, wrong type or value out of range throws std::runtime_error.
ReportStudy read_report(const json& document) {
  if (!document.is_object() || !document.contains("schema_version") || !document["schema_version"].is_number()) {
    throw std::runtime_error("the report's output is not its JSON document (no schema_version)");
  }
  // A whole number, written 1 or 1.0 alike.
  const double version = document["schema_version"].get<double>();
  // Checked before any other key is read, since the names and shapes expected below belong to this
  // version alone.
  if (version != static_cast<double>(kReportSchemaVersion)) {
    char shown[64];
    std::snprintf(shown, sizeof shown, "%.17g", version);
    throw std::runtime_error(std::string("the report's JSON document has schema_version ") + shown +
                             "; this summary reads " + std::to_string(kReportSchemaVersion));
  }
  const Value doc(document, "");
  // An absent study and a null one are treated alike.
  if (!doc.has("study") || document["study"].is_null()) throw std::runtime_error("the report found no clone with a known planet");
  const Value st = doc.at("study");
  ReportStudy r;
  const Value outcomes = st.at("outcomes");
  for (std::size_t k = 0, n = outcomes.array(); k < n; ++k) {
    const Value o = outcomes.at(k);
    r.outcomes.push_back({o.at("kind").text(), o.at("count").count(), o.at("n").count(),
                          o.at("fraction").probability(), o.at("wilson95").range(0.0, 1.0)});
  }
  // The key must be present; null means there is no direct estimate and leaves r.direct empty.
  // Several of the blocks below follow the same rule.
  if (const Value d = st.at("direct"); !d.is_null()) {
    const Value inc = d.at("incidence");
    r.direct = ReportStudy::Direct{d.at("collisions").count(),       d.at("clones").count(),
                                   inc.at("value").probability(),    inc.at("interval").range(),
                                   inc.at("method").text(),          d.at("clone_years").real(0.0),
                                   number(d, "rate", 0.0),           d.at("rate_95").optional_range()};
  }
  const Value ss = st.at("supersizing");
  r.supersizing.passages = ss.at("passages").count();
  r.supersizing.expected = ss.at("expected").real(0.0);
  r.supersizing.span = number(ss, "span", 0.0);
  r.supersizing.rate = number(ss, "rate", 0.0);
  r.supersizing.intrinsic = number(ss, "intrinsic", 0.0);
  // The interval and its method come together or not at all, so supersizing_lines may use method
  // whenever rate95 is set.
  if (const Value ci = ss.at("interval"); !ci.is_null()) {
    r.supersizing.rate95 = Range{ci.at("low").real(), ci.at("high").real()};
    r.supersizing.method = ci.at("method").text();
  }
  r.supersizing.notes = ss.at("notes").texts();
  // The flag tells read_opik which of its two shapes to expect: false for the starting orbits,
  // true for the paths.
  if (const Value o = st.at("opik_start"); !o.is_null()) r.opik_start = read_opik(o, false);
  if (const Value o = st.at("opik_path"); !o.is_null()) r.opik_path = read_opik(o, true);
  r.passage_rate = number(st, "passage_rate", 0.0);
  if (const Value p = st.at("passages_start"); !p.is_null()) r.ratio_start = number(p, "ratio", 0.0);
  if (const Value p = st.at("passages_path"); !p.is_null()) r.ratio_path = number(p, "ratio", 0.0);
  r.test_supersizing = read_test(st.at("test_supersizing"));
  r.test_opik_path = read_test(st.at("test_opik_path"));
  r.test_opik_start = read_test(st.at("test_opik_start"));
  const Value sc = st.at("self_check");
  r.self_check_n = sc.at("n").count();
  r.ks_statistic = number(sc, "ks_statistic", 0.0, 1.0);
  r.ks_p = number(sc, "p_value", 0.0, 1.0);
  if (const Value km = st.at("survival"); !km.is_null()) r.survival = read_survival(km);
  // Only a population study's document has it.
  if (st.has("population") && !st.at("population").is_null()) r.population = read_population(st.at("population"));
  r.pictures = doc.at("pictures").texts();
  const Value folders = doc.at("folders");
  for (std::size_t k = 0, n = folders.array(); k < n; ++k) {
    // Joins the problems of all folders into one list in the document's order. texts() returns a
    // vector of its own, so its strings can be moved out.
    for (std::string& p : folders.at(k).at("problems").texts()) r.problems.push_back(std::move(p));
  }
  return r;
}

// Returns all that the tool wrote to its standard output. Throws Stopped if a stop signal came
// meanwhile, and std::runtime_error if the tool could not be started or did not end with status 0.
std::string run_report_tool(const std::string& python, const std::string& report,
                            const std::vector<std::string>& arguments) {
  std::vector<std::string> args = {python, report};
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // argv points into the strings of args, so args must not change from here until execv. The null
  // added below marks the end of the list for execv.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("cannot start the report tool: no pipe");
  ForwardSignals forward;  // from before the fork: no signal is lost between fork and handler
  // Taken before the fork, so that the child can tell whether its parent is still the same
  // process.
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("cannot start the report tool: fork failed");
  if (pid == 0) {
    forward.in_child();
    // Should this command die without a word (SIGKILL), the tool is told to stop too.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The death signal covers only a parent that dies after the prctl call. If it died before
    // that, the child has already been given another parent, and it leaves here.
    if (getppid() != parent) _exit(1);
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    // Returns only on failure. It does not search PATH, so python has to be the path of the
    // program.
    execv(argv[0], argv.data());
    std::fprintf(stderr, "kalventro-ensemble: cannot run %s\n", argv[0]);
    // _exit leaves without running the exit handlers or flushing the stdio buffers copied from the
    // parent, whose text would otherwise be written twice.
    _exit(127);
  }
  forward.child_started(pid);
  // The parent must give up its own write end; otherwise read would not see the end of the data
  // when the tool closes its side.
  close(fds[1]);
  std::string text;
  char buf[65536];
  // Reads to the end before waiting for the tool. The other order could hang, with the tool
  // blocked on a full pipe and this command waiting for it to end.
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) != 0;) {
    if (n < 0) {
      // A forwarded signal interrupts the read but does not end it: what the tool still writes
      // before it stops is read as well.
      if (errno == EINTR) continue;
      break;
    }
    text.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Asked before the exit status, because a tool ended by the forwarded signal would otherwise be
  // reported as failed. Even a tool that finished well counts as stopped if a signal came.
  if (const int sig = forward.finish(); sig != 0) {
    throw Stopped(std::string("stopped by SIG") + sigabbrev_np(sig) + " while the report tool ran; the tool was "
                  "stopped too (run the same command again for the summary)", sig);
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    // A tool killed by a signal has no exit status, so the message then leaves it out.
    throw std::runtime_error("the report tool " + report + " failed" +
                             (WIFEXITED(status) ? " (exit status " + std::to_string(WEXITSTATUS(status)) + ")" : ""));
  }
  return text;
}

nlohmann::json run_report(const std::string& python, const std::string& report,
                          const std::filesystem::path& output, double total_time) {
  const std::filesystem::path out = output / "report";
  std::error_code made;
  // A folder that exists already is no error, so the report can be made again in the same place.
  std::filesystem::create_directories(out, made);
  if (made) throw std::runtime_error("cannot make the folder " + out.string() + ": " + made.message());
  // exact() hands the total time over without rounding. The "--" ends the options by convention,
  // so an output folder whose name begins with a dash is not taken for one.
  const std::string text = run_report_tool(
      python, report, {"--json", "--out=" + out.string(), "--total-time=" + exact(total_time), "--", output.string()});
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& err) {
    throw std::runtime_error(std::string("the report tool's output is not JSON: ") + err.what());
  }
  // Written only after the text has parsed, and as the tool wrote it, so output that is not JSON
  // does not replace an earlier report.json.
  write_whole_file(out / "report.json", text);
  return doc;
}

// The objects listed one by one in the summary; the report's text and JSON list them all.
constexpr std::size_t kObjectsListed = 30;

std::string population_lines(const ReportStudy& r) {
  if (!r.population) return "";
  const auto& p = *r.population;
  std::string o = "population: " + std::to_string(p.objects) + " objects, one clone each; collision rate per object (/yr):\n";
  char buf[256];
  std::snprintf(buf, sizeof buf, "  %-34s %-9s %-22s", "", "mean", "95 % (bootstrap)");
  std::string head = buf;
  // Each heading is 10 characters wide, like the " %9.3g" cells below: level 0.5 gives a space,
  // "50" set right in 7 places and " %".
  for (double level : p.levels) head += fmt(" %7g %%", 100.0 * level);
  o += head + "\n";
  // The first label fills the 34 characters of its column exactly; a longer one would push the
  // numbers out of line with the headings.
  const std::pair<const char*, const ReportStudy::Population::Spread*> rows[] = {
      {"super-sized Hill sphere, each life", &p.supersizing}, {"Opik-Wetherill, starting orbits", &p.opik_start}};
  for (const auto& [label, s] : rows) {
    const std::string ci = s->mean95 ? fmt("%.3g", s->mean95->first) + fmt(" to %.3g", s->mean95->second) : "-";
    std::snprintf(buf, sizeof buf, "  %-34s %-9s %-22s", label, g(s->mean, "%.3g").c_str(), ci.c_str());
    std::string line = buf;
    // A row whose quantiles were null adds no cells here, and the blanks that pad its earlier
    // columns are then removed from the end.
    for (double q : s->quantiles) line += fmt(" %9.3g", q);
    if (s->without > 0) line += "  (" + std::to_string(s->without) + " without a value)";
    while (!line.empty() && line.back() == ' ') line.pop_back();
    o += line + "\n";
  }
  o += "  by object: designation, outcome, end (yr), super-sizing and Opik-Wetherill (/yr)\n";
  for (std::size_t k = 0; k < p.by_object.size() && k < kObjectsListed; ++k) {
    const auto& b = p.by_object[k];
    std::snprintf(buf, sizeof buf, "    %-28s %-9s %12s %10s %10s\n", b.designation.c_str(), b.outcome.c_str(),
                  g(b.end, "%.2f").c_str(), g(b.supersizing, "%.3g").c_str(), g(b.opik_start, "%.3g").c_str());
    o += buf;
  }
  // With 45 objects the list ends in "... and 15 more"; with 30 or fewer this line is not written.
  if (p.by_object.size() > kObjectsListed) {
    o += "    ... and " + std::to_string(p.by_object.size() - kObjectsListed) +
         " more in report/report.json (study.population.by_object)\n";
  }
  return o;
}

// Fixes the order of the parts. The heading on collision probability is always written, even when
// the estimates under it are all absent.
std::string summary_text(const Study& st, const ReportStudy& r) {
  return settings_lines(st) + outcome_lines(r) + "collision probability with the planet:\n" + direct_lines(st, r) +
         supersizing_lines(r) + intrinsic_line(r) + opik_lines(r) + test_lines(r) + survival_lines(r) +
         population_lines(r) + picture_line(r) + problem_lines(r);
}

}  // namespace kalventro::ensemble
