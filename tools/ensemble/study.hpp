// The settings of one study: the asteroid, how its clones spread, how many, where they go.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "clone_numbers.hpp"
#include "core/elements.hpp"
#include "texts.hpp"

namespace kalventro::ensemble {

// Gaussian spreads (standard deviations) of the typed elements; 0 leaves an element as given.
struct Spreads {
  double a = 0.0;       // AU
  double e = 0.0;
  double i = 0.0;       // deg
  double node = 0.0;    // deg
  double argper = 0.0;  // deg
  bool posini = false;  // starting positions spread evenly over 0-360 deg
};

// Running clones save their state this often by default: a kill -9 or a lost node costs at most
// this much of their work, and a checkpoint of 64 clones every 5 minutes costs a few tenths of a
// second.
inline constexpr double kDefaultCheckpointMinutes = 5.0;
// At most a week between checkpoints, and at least 6 seconds: a checkpoint of a 64-clone batch
// takes a few tenths of a second, so one far more often would slow the clones down many times
// over (1e-300 minutes: one at every look at the clock, a study five times slower).
inline constexpr double kMaxCheckpointMinutes = 10080.0;
inline constexpr double kMinCheckpointMinutes = 0.1;
// A batch of long clones says how far it has come this often by default, so that a console
// is never silent for longer; at most once an hour.
inline constexpr double kDefaultProgressSeconds = 30.0;
inline constexpr double kMaxProgressSeconds = 3600.0;

struct CatalogueStudy;  // catalogue_study.hpp

struct Study {
  int planet = 0;          // 1..8, Mercury to Neptune
  StartingOrbit asteroid;  // AU and degrees: the orbit the clones spread from, and its start
  int clones = 0;          // 1..kMaxClones
  std::uint64_t seed = 0;
  Spreads spread;
  std::filesystem::path output;      // resolved against the settings file's folder (see read_study)
  std::optional<double> total_time;  // yr; empty: the planet's own total time
  int step_divisor = 1;              // every clone steps at the planet's step over this, 1..64
  // The planets present (planets = [...] or "all"), numbers in increasing order, `planet` among
  // them; empty for a study of its planet alone, which is also what planets = [planet] gives:
  // that study is the same as one without the key.
  std::vector<int> planets;
  // Wall-clock minutes between the checkpoints of the running clones (0: only when the command
  // is told to stop). Not a setting of the clones: it changes no file they write.
  double checkpoint_minutes = kDefaultCheckpointMinutes;
  // Wall-clock seconds between two heartbeat lines of the running batches (0: none). Not a
  // setting of the clones either.
  double progress_seconds = kDefaultProgressSeconds;
  std::string text;                  // the settings file as read (read_study), copied to the output
  // Orbits from a catalogue file (orbits = "FILE"), empty for typed elements: for one object the
  // asteroid above is its orbit at the program's epoch; for a population each clone is an orbit
  // of the file (catalogue_study.hpp).
  std::shared_ptr<const CatalogueStudy> catalogue;

  // The total time every clone runs (yr): total_time when the settings give it, else the
  // planet's own (the program's tfin).
  double total_years() const;
  // The step every clone takes (yr): the planet's, or the smallest of the planets present,
  // over step_divisor.
  double step() const;
  // The planets' line of the record, "planets = 2,3,4" and its newline, with several planets
  // present; empty for the planet alone, so that such a study's record stays as it always was.
  std::string planets_line() const;
  std::string planets_text() const;  // "2,3,4": the numbers of the planets present
  // One "key = value" line per setting that decides the clones (not the output folder), with
  // reals in their shortest exact form: two studies with the same text make the same clones.
  // With a step divisor other than 1 two lines end it, "step_divisor = N" and the step they
  // make, "step = DT" (yr); without one the text is what it was before the divisor existed.
  // With several planets present the planets' line follows them. The last line names the sine and cosine routines of the drifts, "engine = NAME"
  // (drift_routines()): clones of two families part after a while, so they are not one study.
  std::string canonical() const;
  std::string typed_canonical() const;  // the lines of a typed study before the engine's
  // The record's lines from its one table of keys (study.cpp), with the engine's or without.
  std::string record_lines(bool engine) const;
};

// A settings file is a page of text: a larger one, or one nested deeper, is refused before it
// is parsed (a key of tens of thousands of dotted parts would run the parser out of stack).
inline constexpr std::size_t kMaxSettingsBytes = 64 * 1024;
inline constexpr int kMaxSettingsDepth = 4;

// The widest spreads. Within them every clone has a valid draw within a few tries (e, i: a
// third of the draws at least fall in range; a: half) and a finite value:
// - a: 10000 AU, the distance beyond which the program takes a body as ejected; a wider spread
//   draws clones that leave at the first step;
// - e: 1, the whole valid range; i: 180 degrees, the same;
// - node, argper: 3600 degrees, ten turns. One turn already draws the wrapped angle uniformly
//   (to 3e-9); a far wider one would only lose the angle's digits, or overflow.
inline constexpr double kMaxSpreadA = 10000.0;
inline constexpr double kMaxSpreadE = 1.0;
inline constexpr double kMaxSpreadI = 180.0;
inline constexpr double kMaxSpreadAngle = 3600.0;

// A setting that is missing, of the wrong type or out of range; what() names the file, the key
// and, when the file has it, the line.
struct SettingsError : std::runtime_error {
  SettingsError(const std::string& message, std::string key_name)
      : std::runtime_error(message), key(std::move(key_name)) {}
  std::string key;
};

// Reads and checks a TOML settings file; throws SettingsError at the first bad value. A relative
// output folder starts from the settings file's folder, or from the working directory when the
// settings come from a pipe or a device (/dev/stdin, a shell's <(...)), which live in no folder
// of the user's.
Study read_study(const std::filesystem::path& file);

// The folder a relative output starts from for settings read from `file`.
std::filesystem::path settings_base(const std::filesystem::path& file);

// How a settings text written earlier (the folder's record, a done mark's copy) differs from
// this study's canonical text `mine`. A text without a step_divisor line was run at the planet's
// step (step_divisor = 1), and one without a planets line holds its planet alone; the "step"
// line follows from the planets and the divisor and is not compared on its own. A text without
// an engine line was made with the math library's sine and
// cosine, before the drifts had routines of their own (engine = kEarlierEngine).
struct SettingsDifference {
  bool same = false;      // the very same text
  bool settings = false;  // a settings text: the keys of canonical(), one a line, in order
  bool crlf = false;      // its lines end in CR LF (Windows) instead of LF
  std::string key;        // the first key whose value differs, empty when none does
  std::string theirs;     // its line in the earlier text (without the CR)
  std::string line;       // its line in mine
};
SettingsDifference compare_settings(std::string_view theirs, std::string_view mine);
inline constexpr const char* kEarlierEngine = "libm";

// The message that refuses to mix clones of two engines, where `theirs` made what `where` holds
// (d.key == "engine"): what each is, and what to do.
std::string engine_refusal(const std::string& where, const SettingsDifference& d);

// The same from TOML text; relative output folders are taken from base.
Study parse_study(std::string_view text, const std::string& source_name,
                  const std::filesystem::path& base);

// The designation of the object clone `number` stands for; empty for a study of typed elements.
std::string clone_designation(const Study& st, int number);

// The lines the console shows once the settings are read: a catalogue's lines skipped, its orbits
// left out; none for typed elements.
std::vector<std::string> catalogue_notes(const Study& st);

// A population study's orbits left out, written whole to output/left-out.txt (nothing for other
// studies).
void write_left_out(const Study& st);

}  // namespace kalventro::ensemble
