#include "study.hpp"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <algorithm>
#include <initializer_list>
#include <sstream>
#include <vector>

#include <toml++/toml.h>

#include "catalogue_study.hpp"
#include "settings_depth.hpp"
#include "core/planets.hpp"
#include "run/simulation.hpp"

namespace kalventro::ensemble {

namespace {

// The edits (a letter put in, left out, changed, or two neighbours swapped) that turn a into b,
// letters compared without case.
std::size_t edits_between(std::string_view a, std::string_view b) {
  const auto low = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t change = low(a[i - 1]) == low(b[j - 1]) ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
      if (i > 1 && j > 1 && low(a[i - 1]) == low(b[j - 2]) && low(a[i - 2]) == low(b[j - 1])) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

// The known key a mistyped one was most likely meant to be: the nearest within two edits and
// fewer than half the key's letters (so that "ab" suggests nothing, "total_tme" total_time),
// or "" when none is.
std::string closest_key(std::string_view key, std::initializer_list<const char*> known) {
  if (key.size() > 64) return "";  // no setting is that long: nothing to compare it with
  std::string best;
  std::size_t best_edits = 3;
  for (const char* k : known) {
    const std::size_t e = edits_between(key, k);
    if (e < best_edits && 2 * e < key.size()) {
      best = k;
      best_edits = e;
    }
  }
  return best;
}

// Reads one table of the file key by key; a key that is not a setting is an error, not a
// silently ignored line.
class Reader {
 public:
  Reader(const toml::table& table, std::string source, std::string prefix)
      : table_(table), source_(std::move(source)), prefix_(std::move(prefix)) {}

  [[noreturn]] void fail(const std::string& key, const std::string& what) const {
    std::string where = source_;
    if (const toml::node* node = table_.get(key); node != nullptr && node->source().begin.line > 0) {
      where += ":" + std::to_string(node->source().begin.line);
    }
    throw SettingsError(where + ": key '" + prefix_ + key + "': " + what, prefix_ + key);
  }

  const toml::node* find(const std::string& key, bool required) {
    const toml::node* node = table_.get(key);
    if (node == nullptr && required) {
      throw SettingsError(source_ + ": key '" + prefix_ + key + "' is missing", prefix_ + key);
    }
    return node;
  }

  // A real (an integer is taken as a real too), finite, accepted by ok.
  std::optional<double> real(const std::string& key, bool required,
                             const std::function<bool(double)>& ok, const std::string& rule) {
    const toml::node* node = find(key, required);
    if (node == nullptr) return std::nullopt;
    double v = 0.0;
    if (node->is_floating_point()) {
      v = node->as_floating_point()->get();
    } else if (node->is_integer()) {
      v = static_cast<double>(node->as_integer()->get());
    } else {
      fail(key, "must be a number (" + rule + ")");
    }
    if (!std::isfinite(v) || !ok(v)) fail(key, rule + " (got " + exact(v) + ")");
    return v;
  }

  std::optional<std::int64_t> integer(const std::string& key, bool required, std::int64_t lo,
                                      std::int64_t hi, const std::string& rule) {
    const toml::node* node = find(key, required);
    if (node == nullptr) return std::nullopt;
    if (!node->is_integer()) fail(key, "must be a whole number (" + rule + ")");
    const std::int64_t v = node->as_integer()->get();
    if (v < lo || v > hi) fail(key, rule + " (got " + std::to_string(v) + ")");
    return v;
  }

  std::optional<bool> boolean(const std::string& key) {
    const toml::node* node = find(key, false);
    if (node == nullptr) return std::nullopt;
    if (!node->is_boolean()) fail(key, "must be true or false");
    return node->as_boolean()->get();
  }

  std::optional<std::string> text(const std::string& key, bool required) {
    const toml::node* node = find(key, required);
    if (node == nullptr) return std::nullopt;
    if (!node->is_string()) fail(key, "must be a quoted text");
    std::string v = node->as_string()->get();
    if (v.empty()) fail(key, "must not be empty");
    return v;
  }

  // Every key of the table must be one of these: checked before any value, so that a
  // misspelt key is named as such rather than as the correct key missing, with the setting it
  // was likely meant to be where one is close.
  void only(std::initializer_list<const char*> known) const {
    for (auto&& [k, v] : table_) {
      const std::string key(k.str());
      if (std::find(known.begin(), known.end(), key) == known.end()) {
        std::string where = source_;
        if (v.source().begin.line > 0) where += ":" + std::to_string(v.source().begin.line);
        const std::string close = closest_key(key, known);
        throw SettingsError(where + ": key '" + prefix_ + key + "' is not a setting of a study" +
                                (close.empty() ? "" : ": did you mean " + prefix_ + close + "?"),
                            prefix_ + key);
      }
    }
  }

 private:
  const toml::table& table_;
  std::string source_;
  std::string prefix_;
};

bool angle360(double v) { return v >= 0.0 && v <= 360.0; }

// orbits = "FILE": the orbit, or the population, from a catalogue file (catalogue.hpp). The typed
// elements are then not given, and a population takes no spreads: each of its clones is an
// orbit of the file as it is.
void check_orbit_keys(Reader& r, bool typed) {
  for (const char* key : {"a", "e", "i", "node", "argper", "posini"}) {
    if (!typed && r.find(key, false) != nullptr) {
      r.fail(key, "is not given with orbits: the orbit comes from the file (leave out a, e, i, node, argper, posini)");
    }
  }
  for (const char* key : {"object", "orbits_format"}) {
    if (typed && r.find(key, false) != nullptr) r.fail(key, "goes with orbits = \"FILE\" only");
  }
}

void read_orbits(Reader& r, Study& st, const std::filesystem::path& base) {
  CatalogueSettings settings;
  settings.orbits = *r.text("orbits", true);
  settings.format = r.text("orbits_format", false);
  settings.object = r.text("object", false);
  settings.clones = st.clones;
  if (!settings.object && r.find("spread", false) != nullptr) {
    r.fail("spread", "a population study (orbits without object) takes each orbit of the file as it is: no spreads");
  }
  try {
    st.catalogue = load_catalogue(settings, base);
  } catch (const CatalogueError& err) {
    r.fail(err.key, err.what());
  }
  // One object: its orbit at the program's epoch is the study's, the clones spread from it as
  // from typed elements. A population: a clone an orbit.
  if (st.catalogue->population()) {
    st.clones = static_cast<int>(st.catalogue->clones.size());
  } else {
    st.asteroid = st.catalogue->start(1);
  }
}

// planets = [2, 3, 4] or "all": the planets present in every clone, the study's planet among
// them. Kept in increasing order of number, as the run places them; the planet alone is the
// study without the key.
void read_planets(Reader& r, Study& st) {
  const toml::node* node = r.find("planets", false);
  if (node == nullptr) return;
  const std::string rule = "must be \"all\" or a list of planets 1 to 8, each once, the study's planet " +
                           std::to_string(st.planet) + " among them";
  std::vector<int> planets;
  if (node->is_string()) {
    if (node->as_string()->get() != "all") r.fail("planets", rule);
    for (int p = 1; p <= kPlanetCount; ++p) planets.push_back(p);
  } else if (node->is_array()) {
    for (const toml::node& item : *node->as_array()) {
      if (!item.is_integer()) r.fail("planets", rule + " (got an entry that is not a whole number)");
      const std::int64_t p = item.as_integer()->get();
      if (p < 1 || p > kPlanetCount) r.fail("planets", rule + " (got " + std::to_string(p) + ")");
      if (std::find(planets.begin(), planets.end(), static_cast<int>(p)) != planets.end()) {
        r.fail("planets", rule + " (got " + std::to_string(p) + " twice)");
      }
      planets.push_back(static_cast<int>(p));
    }
    if (planets.empty()) r.fail("planets", rule + " (got none)");
  } else {
    r.fail("planets", rule);
  }
  if (std::find(planets.begin(), planets.end(), st.planet) == planets.end()) {
    r.fail("planets", rule + " (planet " + std::to_string(st.planet) + " is not named)");
  }
  std::sort(planets.begin(), planets.end());
  if (planets.size() > 1) st.planets = std::move(planets);
}

}  // namespace

double Study::total_years() const { return total_time ? *total_time : kPlanetSettings[planet].total_time; }

double Study::step() const {
  // As the run takes it: every planet present stepped as finely as its own settings ask.
  double step = kPlanetSettings[planet].step;
  for (int p : planets) step = std::min(step, kPlanetSettings[p].step);
  return step / static_cast<double>(step_divisor);
}

std::string Study::planets_line() const {
  if (planets.empty()) return "";
  return "planets = " + planets_text() + "\n";
}

std::string Study::planets_text() const {
  std::string numbers;
  for (std::size_t k = 0; k < planets.size(); ++k) numbers += (k > 0 ? "," : "") + std::to_string(planets[k]);
  return numbers;
}

namespace {

// The record of a study (Study::canonical) line by line: a key, the studies it is written for,
// and its value. The lines stand in this order.
enum Kinds : unsigned { kTyped = 1, kObject = 2, kPopulation = 4, kAll = 7 };
struct RecordLine {
  const char* key;
  unsigned kinds;
  std::string (*value)(const Study&);
  bool (*written)(const Study&) = nullptr;  // when it is written at all; null: always
};

std::string yes_no(bool v) { return v ? "true" : "false"; }
const CatalogueStudy& source(const Study& st) { return *st.catalogue; }
bool divided(const Study& st) { return st.step_divisor != 1; }

const RecordLine kRecord[] = {
    {"planet", kAll, [](const Study& st) { return std::to_string(st.planet); }},
    {"orbits", kObject | kPopulation, [](const Study& st) { return source(st).file; }},
    {"orbits_format", kObject | kPopulation, [](const Study& st) { return std::string(format_name(source(st).format)); }},
    {"orbits_bytes", kObject | kPopulation, [](const Study& st) { return std::to_string(source(st).bytes); }},
    {"orbits_crc32", kObject | kPopulation, [](const Study& st) { return source(st).crc_text(); }},
    {"population", kPopulation, [](const Study&) { return yes_no(true); }},
    {"object", kObject, [](const Study& st) { return source(st).object_text(); }},
    {"designation", kObject, [](const Study& st) { return source(st).designation(1); }},
    {"a", kTyped | kObject, [](const Study& st) { return exact(st.asteroid.orbit.a); }},
    {"e", kTyped | kObject, [](const Study& st) { return exact(st.asteroid.orbit.e); }},
    {"i", kTyped | kObject, [](const Study& st) { return exact(st.asteroid.orbit.i); }},
    {"node", kTyped | kObject, [](const Study& st) { return exact(st.asteroid.orbit.node); }},
    {"argper", kTyped | kObject, [](const Study& st) { return exact(st.asteroid.orbit.argper); }},
    {"posini", kTyped | kObject, [](const Study& st) { return exact(st.asteroid.posini); }},
    {"clones", kAll, [](const Study& st) { return std::to_string(st.clones); }},
    {"seed", kTyped | kObject, [](const Study& st) { return std::to_string(st.seed); }},
    {"total_time", kAll, [](const Study& st) { return exact(st.total_years()); }},
    {"spread.posini", kTyped | kObject, [](const Study& st) { return yes_no(st.spread.posini); }},
    {"spread.a", kTyped | kObject, [](const Study& st) { return exact(st.spread.a); }},
    {"spread.e", kTyped | kObject, [](const Study& st) { return exact(st.spread.e); }},
    {"spread.i", kTyped | kObject, [](const Study& st) { return exact(st.spread.i); }},
    {"spread.node", kTyped | kObject, [](const Study& st) { return exact(st.spread.node); }},
    {"spread.argper", kTyped | kObject, [](const Study& st) { return exact(st.spread.argper); }},
    // Only when it is not 1: a study at the planet's step keeps the record (and done marks) it
    // always had, byte for byte.
    {"step_divisor", kAll, [](const Study& st) { return std::to_string(st.step_divisor); }, divided},
    {"step", kAll, [](const Study& st) { return exact(st.step()); }, divided},
    // Only with several planets present: a study of its planet alone keeps its record.
    {"planets", kAll, [](const Study& st) { return st.planets_text(); },
     [](const Study& st) { return !st.planets.empty(); }},
    // The sine and cosine routines of the drifts, last.
    {"engine", kAll, [](const Study&) { return std::string(drift_routines()); }},
};

}  // namespace

std::string Study::canonical() const {
  return record_lines(true);
}

std::string Study::typed_canonical() const { return record_lines(false); }

std::string Study::record_lines(bool engine) const {
  const unsigned kind = !catalogue ? kTyped : catalogue->population() ? kPopulation : kObject;
  std::string record;
  for (const RecordLine& line : kRecord) {
    if ((line.kinds & kind) == 0 || (line.written != nullptr && !line.written(*this))) continue;
    if (!engine && std::string_view(line.key) == "engine") continue;
    record += std::string(line.key) + " = " + line.value(*this) + "\n";
  }
  return record;
}

std::string engine_refusal(const std::string& where, const SettingsDifference& d) {
  const auto value = [](const std::string& line) { return line.substr(line.find(" = ") + 3); };
  const std::string theirs = value(d.theirs);
  const std::string made = theirs == kEarlierEngine
                               ? "an earlier version of the program, with the math library's sine and cosine"
                               : "the " + theirs + " sine and cosine routines";
  return where + " was made by " + made + ", and this program runs " + value(d.line) +
         " here: the two round some angles differently, so the clones would part after a while and "
         "not be one study. Resume it where it was made, or give another output folder";
}

Study parse_study(std::string_view text, const std::string& source_name,
                  const std::filesystem::path& base) {
  if (text.size() > kMaxSettingsBytes) {
    throw SettingsError(source_name + ": larger than " + std::to_string(kMaxSettingsBytes / 1024) +
                            " KiB: not the settings file of a study",
                        "");
  }
  if (const Depth depth = deepest_nesting(text); depth.levels > kMaxSettingsDepth) {
    throw SettingsError(source_name + ":" + std::to_string(depth.line) + ": keys or values nested " +
                            std::to_string(depth.levels) + " levels deep (a study's go 2 deep, at most " +
                            std::to_string(kMaxSettingsDepth) + "): not the settings file of a study",
                        "");
  }
  toml::table table;
  try {
    table = toml::parse(text, source_name);
  } catch (const toml::parse_error& err) {
    throw SettingsError(source_name + ":" + std::to_string(err.source().begin.line) +
                            ": not a valid settings file: " + std::string(err.description()),
                        "");
  }

  Study st;
  Reader r(table, source_name, "");
  r.only({"planet", "a", "e", "i", "node", "argper", "posini", "clones", "seed", "output", "total_time",
          "spread", "step_divisor", "checkpoint_minutes", "progress_seconds", "orbits", "orbits_format",
          "object", "planets"});
  // With orbits from a file the elements are the file's; without, they are typed here.
  const bool typed = r.find("orbits", false) == nullptr;
  check_orbit_keys(r, typed);
  st.planet = static_cast<int>(*r.integer("planet", true, 1, 8, "must be 1 to 8 (Mercury to Neptune)"));
  Elements& orbit = st.asteroid.orbit;
  orbit.a = r.real("a", typed, [](double v) { return v > 0.0; }, "must be above 0 AU").value_or(0.0);
  orbit.e = r.real("e", typed, [](double v) { return v >= 0.0 && v < 1.0; },
                   "must be at least 0 and below 1").value_or(0.0);
  orbit.i = r.real("i", typed, [](double v) { return v >= 0.0 && v <= 180.0; },
                   "must be 0 to 180 degrees").value_or(0.0);
  orbit.node = r.real("node", typed, angle360, "must be 0 to 360 degrees").value_or(0.0);
  orbit.argper = r.real("argper", typed, angle360, "must be 0 to 360 degrees").value_or(0.0);
  st.asteroid.posini = r.real("posini", typed, angle360, "must be 0 to 360 degrees").value_or(0.0);
  // A population study (orbits without object) may leave clones out: every orbit of the file.
  st.clones = static_cast<int>(
      r.integer("clones", typed || r.find("object", false) != nullptr, 1, kMaxClones,
                "must be 1 to " + std::to_string(kMaxClones)).value_or(0));
  st.seed = static_cast<std::uint64_t>(
      r.integer("seed", false, 0, INT64_MAX, "must be 0 or more").value_or(0));
  st.output = *r.text("output", true);
  if (st.output.is_relative()) st.output = (base / st.output).lexically_normal();

  const PlanetSettings& ps = kPlanetSettings[st.planet];
  st.total_time = r.real(
      "total_time", false,
      [&ps](double v) {
        // A whole number of output intervals, so that the last evolution line falls on it, as
        // it does with the planet's own total time.
        const double n = std::round(v / ps.output_interval);
        return v > 0.0 && v <= ps.total_time && n >= 1.0 && std::fabs(n * ps.output_interval - v) <= 1e-9 * v;
      },
      "must be a whole multiple of the planet's output interval " + exact(ps.output_interval) +
          " yr, up to its total time " + exact(ps.total_time) + " yr");

  st.step_divisor = static_cast<int>(r.integer("step_divisor", false, 1, kMaxStepDivisor,
                                               "must be a whole number 1 to " + std::to_string(kMaxStepDivisor) +
                                                   " (the planet's step is divided by it)")
                                         .value_or(1));

  st.checkpoint_minutes = r.real(
      "checkpoint_minutes", false,
      [](double v) { return v == 0.0 || (v >= kMinCheckpointMinutes && v <= kMaxCheckpointMinutes); },
      "must be 0 (checkpoints only when the command is told to stop) or " + exact(kMinCheckpointMinutes) + " to " +
          exact(kMaxCheckpointMinutes) + " minutes").value_or(kDefaultCheckpointMinutes);

  st.progress_seconds = r.real(
      "progress_seconds", false, [](double v) { return v >= 0.0 && v <= kMaxProgressSeconds; },
      "must be 0 (no heartbeat lines) to " + exact(kMaxProgressSeconds) + " seconds").value_or(kDefaultProgressSeconds);

  read_planets(r, st);

  const toml::node* spread = r.find("spread", false);
  if (spread != nullptr) {
    if (!spread->is_table()) r.fail("spread", "must be a table [spread]");
    Reader sr(*spread->as_table(), source_name, "spread.");
    sr.only({"posini", "a", "e", "i", "node", "argper"});
    // Each spread is bounded so that every clone has a valid draw (a valid value comes
    // within a few draws) of a finite value that keeps its digits; wider ones make no study.
    const auto sigma = [](double most) { return [most](double v) { return v >= 0.0 && v <= most; }; };
    const auto rule = [](double most, const char* unit) {
      return "must be 0 or more, at most " + exact(most) + unit;
    };
    st.spread.posini = sr.boolean("posini").value_or(false);
    st.spread.a = sr.real("a", false, sigma(kMaxSpreadA), rule(kMaxSpreadA, " AU")).value_or(0.0);
    st.spread.e = sr.real("e", false, sigma(kMaxSpreadE), rule(kMaxSpreadE, "")).value_or(0.0);
    st.spread.i = sr.real("i", false, sigma(kMaxSpreadI), rule(kMaxSpreadI, " degrees")).value_or(0.0);
    st.spread.node =
        sr.real("node", false, sigma(kMaxSpreadAngle), rule(kMaxSpreadAngle, " degrees")).value_or(0.0);
    st.spread.argper =
        sr.real("argper", false, sigma(kMaxSpreadAngle), rule(kMaxSpreadAngle, " degrees")).value_or(0.0);
  }
  if (!typed) read_orbits(r, st, base);
  return st;
}

std::filesystem::path settings_base(const std::filesystem::path& file) {
  // A pipe or a device has no folder of its own: /dev/stdin's folder is /dev, and a shell's
  // <(...) is /dev/fd/63. So is a file reached through /dev or /proc (/dev/stdin redirected from
  // a file): its name says nothing of where the user keeps it.
  std::error_code ec;
  const bool regular = std::filesystem::is_regular_file(std::filesystem::status(file, ec));
  std::filesystem::path folder = file.parent_path();
  if (folder.empty()) folder = ".";
  const std::string real = std::filesystem::weakly_canonical(std::filesystem::absolute(folder, ec), ec).string();
  const auto under = [&real](const std::string& root) {
    return real == root || real.rfind(root + "/", 0) == 0;
  };
  if (!regular || under("/dev") || under("/proc")) return ".";
  return folder;
}

SettingsDifference compare_settings(std::string_view theirs, std::string_view mine) {
  SettingsDifference d;
  d.same = theirs == mine;
  if (d.same) {
    d.settings = true;
    return d;
  }
  std::string text(theirs);
  if (text.find("\r\n") != std::string::npos) {
    d.crlf = true;
    std::string plain;
    for (std::size_t k = 0; k < text.size(); ++k) {
      if (!(text[k] == '\r' && k + 1 < text.size() && text[k + 1] == '\n')) plain += text[k];
    }
    text = std::move(plain);
  }
  // Same keys in the same order, each line "key = value", and nothing more; the step divisor
  // taken as 1 where its line is missing, the step it makes left out, the engine the earlier
  // one where its line is missing. Both end the text compared, in that order.
  const auto key_of = [](const std::string& line) { return line.substr(0, line.find(" = ")); };
  const auto with_divisor = [](const std::string& t) {
    std::string out;
    std::string divisor = "step_divisor = 1";
    std::string engine = std::string("engine = ") + kEarlierEngine;
    std::string planets;
    std::istringstream in(t);
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("step = ", 0) == 0) continue;
      if (line.rfind("step_divisor = ", 0) == 0) {
        divisor = line;
      } else if (line.rfind("engine = ", 0) == 0) {
        engine = line;
      } else if (line.rfind("planets = ", 0) == 0) {
        planets = line;
      } else {
        out += line + "\n";
      }
    }
    if (out.empty()) return out;
    // Without a planets line, the planet alone.
    if (planets.empty()) {
      planets = "planets = " + (out.rfind("planet = ", 0) == 0 ? out.substr(9, out.find('\n') - 9) : std::string("?"));
    }
    out += divisor + "\n" + planets + "\n" + engine + "\n";
    return out;
  };
  if (text.empty() || text.back() != '\n') return d;
  std::istringstream a{with_divisor(std::string(mine))}, b{with_divisor(text)};
  std::string la, lb;
  while (std::getline(a, la)) {
    if (!std::getline(b, lb) || lb.find(" = ") == std::string::npos || key_of(la) != key_of(lb)) return d;
    if (la != lb && d.key.empty()) {
      d.key = key_of(la);
      d.theirs = lb;
      d.line = la;
    }
  }
  if (std::getline(b, lb) || text.empty() || text.back() != '\n') return d;
  d.settings = true;
  return d;
}

Study read_study(const std::filesystem::path& file) {
  std::error_code ec;
  if (std::filesystem::is_directory(file, ec)) {
    throw SettingsError(file.string() + ": is a folder, not a settings file", "");
  }
  errno = 0;
  std::ifstream in(file, std::ios::binary);
  if (!in) throw SettingsError(file.string() + ": cannot be read" + why_unreadable(file.string(), file, errno), "");
  // One byte more than a settings file may hold is enough to refuse a larger one, and a
  // device that never ends (/dev/zero) is not read forever.
  std::string text(kMaxSettingsBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (in.bad()) throw SettingsError(file.string() + ": cannot be read", "");
  text.resize(static_cast<std::size_t>(in.gcount()));
  Study st = parse_study(text, file.string(), settings_base(file));
  st.text = std::move(text);
  return st;
}

std::string clone_designation(const Study& st, int number) {
  return st.catalogue ? st.catalogue->designation(number) : "";
}

std::vector<std::string> catalogue_notes(const Study& st) {
  if (!st.catalogue) return {};
  return catalogue_notes(*st.catalogue, st.clones, st.output);
}

void write_left_out(const Study& st) {
  if (st.catalogue) write_left_out(*st.catalogue, st.output);
}

}  // namespace kalventro::ensemble
