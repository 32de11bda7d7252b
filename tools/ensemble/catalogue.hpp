// Real orbits in: catalogue files read into plain orbits, each of them brought to the program's
// epoch by two-body motion. The readers know no study: catalogue_study.hpp takes their orbits
// into one.
//
// The formats, and where such files come from:
// - the Minor Planet Center's export format, one orbit a line: MPCORB.DAT (the MPC's whole
//   catalogue of minor-planet orbits, downloaded from the Minor Planet Center's data pages) and
//   the lines its orbit services give for chosen objects;
// - the output of JPL's SBDB Query API (the Small-Body Database's query service) with the fields
//   full_name, epoch, a, e, i, om, w, ma, as JSON (its "fields" and "data", every value a quoted
//   text) or the same fields as CSV with a header row;
// - a plain CSV with the header name,epoch_jd,a,e,i,node,argper,mean_anomaly for anything else.
// Angles are J2000 ecliptic, in degrees; a in AU; epochs are Julian days (TT for the MPC's 0h
// epochs, TDB for JPL's: the same to within a few milliseconds, nothing at these scales).
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/elements.hpp"

namespace kalventro::ensemble {

enum class CatalogueFormat { Mpc, SbdbJson, SbdbCsv, Csv };

// "mpc", "sbdb-json", "sbdb-csv", "csv": the names of orbits_format.
std::string_view format_name(CatalogueFormat format);
std::optional<CatalogueFormat> format_from_name(std::string_view name);

// The format a file's text is in: JSON when it opens with '{'; an SBDB CSV when its first line
// has a full_name column; the plain CSV when it has name and epoch_jd; the MPC's lines otherwise.
CatalogueFormat detect_format(std::string_view text);

// The Gaussian gravitational constant k (AU^1.5 / day, the Sun's mass 1): the mean motion of a
// massless body is n = k / a^1.5 radians a day, the rule the MPC's daily motions follow.
inline constexpr double kGaussianConstant = 0.01720209895;

// The mean daily motion (deg/day) of a massless body on an orbit of semi-major axis a (AU).
double gaussian_daily_motion(double a);

// One orbit as a file gives it.
struct CatalogueOrbit {
  std::string designation;         // shown: the readable one where the file has it
  std::vector<std::string> names;  // what an object setting may name: packed and readable, full_name, name
  std::string where;               // "FILE:LINE" (or "FILE: data row N" for JSON), for messages
  double epoch_jd = 0.0;           // Julian day of the elements
  Elements orbit;                  // a in AU, angles in degrees, as the file gives them
  double mean_anomaly = 0.0;       // deg, at epoch_jd
  std::optional<double> daily_motion;  // deg/day, the MPC line's own n
  std::optional<double> h;         // absolute magnitude, where the line gives it
};

// A catalogue file as read: its orbits in the file's order, and one message for every line (or
// row) that could not be read and was skipped, naming the file, the line and the columns.
struct Catalogue {
  CatalogueFormat format = CatalogueFormat::Mpc;
  std::vector<CatalogueOrbit> orbits;
  std::vector<std::string> skipped;
};

// A file that cannot be read as a catalogue at all (no JSON, a header without a required field):
// what() says what is wrong; key is the setting to name ("orbits", "orbits_format", "object").
struct CatalogueError : std::runtime_error {
  CatalogueError(const std::string& message, std::string key_name)
      : std::runtime_error(message), key(std::move(key_name)) {}
  std::string key;
};

// Reads a catalogue's text in the format given, or the one detect_format finds; name is the
// file's name for the messages. Throws CatalogueError when the file as a whole is not one.
Catalogue read_catalogue(std::string_view text, const std::string& name,
                         std::optional<CatalogueFormat> format = std::nullopt);

// One line of the MPC's export format: its orbit (where = "") or what is wrong with it, naming the
// columns ("columns 71-79 (e): '0.2x28' is not a number").
std::variant<CatalogueOrbit, std::string> parse_mpc_line(std::string_view line);

// The Julian day of a packed epoch at 0h ("K24AH" is 2024 October 17, 2460600.5); nothing when
// the text is no packed date.
std::optional<double> packed_epoch_jd(std::string_view packed);

// The longest designation taken, in characters: catalogue names are a few tens of them
// ("1I/'Oumuamua (A/2017 U1)"); a longer field is no designation, and the report refuses one.
inline constexpr std::size_t kDesignationMost = 200;

// Why a designation (as read and cleaned) cannot name a clone: blank, not UTF-8, a control
// character, more than kDesignationMost characters; empty when it can. The rule designation.txt
// is read by, so that every designation a study takes is one its report reads.
std::string why_not_a_designation(std::string_view designation);

// The most the mean anomaly is moved on to the program's epoch, deg: 2^32, where one unit of a
// double's last place is 2^-20 (about 1e-6) deg. A real catalogue's epochs are within centuries of
// the program's, a few 1e5 deg of motion; an epoch beyond this loses the start along the orbit.
inline constexpr double kMostMotion = 4294967296.0;

// Why the program cannot run an orbit (e >= 1, a <= 0, i outside 0-180, n or the motion to the
// program's epoch not finite or past kMostMotion), empty when it can.
std::string why_not_runnable(const CatalogueOrbit& orbit);

// The orbit at the program's epoch (the core's common epoch, time 0 of a run) as the dialogue
// takes it: the same a, e, i, node, argper, and the mean anomaly moved on by n (epoch 0 - epoch),
// n from a by the Gaussian constant, wrapped into [0, 360). Two-body motion keeps the orbit's
// shape and moves only the body along it. Node and argper are wrapped into [0, 360) as well.
StartingOrbit at_program_epoch(const CatalogueOrbit& orbit);

// Whether an object setting names this orbit: its text, with case and runs of blanks ignored,
// is one of the orbit's names, or a part of one ("433", "Eros" and "1898 DQ" name
// "433 Eros (1898 DQ)").
bool names_orbit(const CatalogueOrbit& orbit, std::string_view object);

}  // namespace kalventro::ensemble
