#include "catalogue.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "files.hpp"

namespace kalventro::ensemble {

namespace {

constexpr double kDegreesPerRadian = 57.29577951308232;

// fmod keeps the sign of deg, hence the second step: -90 stays -90 and then becomes 270, while 725
// gives 5 at once.
double wrap360(double deg) {
  double w = std::fmod(deg, 360.0);
  if (w < 0.0) w += 360.0;
  return w;
}

// A spreadsheet's CSV may open with the UTF-8 byte-order mark, which is no part of the text.
std::string_view without_bom(std::string_view s) {
  // substr clips at the end, so a text shorter than three bytes is compared as it is and does not
  // throw.
  return s.substr(0, 3) == "\xEF\xBB\xBF" ? s.substr(3) : s;
}

// The result is a view into s, so the text behind it must outlive it. The casts are needed because
// isspace is undefined for negative values, which the bytes of UTF-8 text can have where char is
// signed.
std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// The length of the UTF-8 sequence that starts s, 0 when it is none: as strict as any reader of
// the study's files (Python's among them), so no overlong form, no UTF-16 surrogate, nothing
// beyond U+10FFFF.
std::size_t utf8_length(std::string_view s) {
  const auto byte = [&s](std::size_t k) { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0u; };
  const unsigned lead = byte(0);
  const auto continues = [&byte](std::size_t k, unsigned low = 0x80, unsigned high = 0xBF) {
    return byte(k) >= low && byte(k) <= high;
  };
  if (lead < 0x80) return s.empty() ? 0 : 1;
  if (lead >= 0xC2 && lead <= 0xDF) return continues(1) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    const unsigned low = lead == 0xE0 ? 0xA0 : 0x80, high = lead == 0xED ? 0x9F : 0xBF;
    return continues(1, low, high) && continues(2) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    const unsigned low = lead == 0xF0 ? 0x90 : 0x80, high = lead == 0xF4 ? 0x8F : 0xBF;
    return continues(1, low, high) && continues(2) && continues(3) ? 4 : 0;
  }
  return 0;
}

// A C1 control character (U+0080 to U+009F, U+0085 the "next line" among them), as UTF-8.
bool c1_control(std::string_view s) {
  if (s.size() < 2 || static_cast<unsigned char>(s[0]) != 0xC2) return false;
  const unsigned second = static_cast<unsigned char>(s[1]);
  return second >= 0x80 && second <= 0x9F;
}

// The most characters a quoted text shows in a message: enough to recognise it, not a line's
// worth of a runaway field.
constexpr std::size_t kShownMost = 80;

// A text from a file or a setting, fit for the terminal and the study's files: every control
// character (C0, DEL, C1) and every byte that is not UTF-8 shown escaped as \xNN, so that a
// field holding terminal escapes prints as text; cut after `most` characters.
std::string shown(std::string_view s, std::size_t most = std::string_view::npos) {
  std::string out;
  std::size_t characters = 0;
  char hex[8];
  while (!s.empty()) {
    if (characters == most) return out + "...";
    std::size_t n = utf8_length(s);
    const unsigned char b = static_cast<unsigned char>(s[0]);
    if (n == 0 || b < 0x20 || b == 0x7F || c1_control(s)) {
      const unsigned code = c1_control(s) ? static_cast<unsigned char>(s[1]) : b;
      std::snprintf(hex, sizeof hex, "\\x%02x", code);
      out += hex;
      n = c1_control(s) ? 2 : 1;
    } else {
      out.append(s.substr(0, n));
    }
    s.remove_prefix(n);
    ++characters;
  }
  return out;
}

// A field's text quoted for a message, cut after kShownMost characters.
std::string in_quotes(std::string_view s) { return "'" + shown(s, kShownMost) + "'"; }

// A name for the console and designation.txt: control characters (C1 as well as C0) as blanks,
// runs of blanks as one, none at either end.
std::string clean(std::string_view s) {
  std::string out;
  bool blank = false;
  for (std::size_t k = 0; k < s.size(); ++k) {
    const char c = s[k];
    const bool space = std::isspace(static_cast<unsigned char>(c)) || std::iscntrl(static_cast<unsigned char>(c));
    if (space || c1_control(s.substr(k))) {
      if (!space) ++k;  // the C1 character's second byte
      blank = !out.empty();
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A field's text (blanks around it allowed) as a finite real; what is wrong with it otherwise.
std::variant<double, std::string> number_of(std::string_view field) {
  const std::string_view t = trim(field);
  if (t.empty()) return std::string("is blank");
  double v = 0.0;
  const char* first = t.data();
  if (*first == '+') ++first;
  const auto [ptr, ec] = std::from_chars(first, t.data() + t.size(), v);
  if (ec != std::errc() || ptr != t.data() + t.size() || !std::isfinite(v)) {
    return in_quotes(t) + " is not a number";
  }
  return v;
}

// ---- The MPC's export format ----------------------------------------------------------------

struct MpcField {
  int from, to;  // columns, from 1, inclusive
  const char* what;
};
constexpr MpcField kMpcDesignation{1, 7, "packed designation"};
constexpr MpcField kMpcH{9, 13, "H"};
constexpr MpcField kMpcEpoch{21, 25, "epoch"};
constexpr MpcField kMpcMeanAnomaly{27, 35, "mean anomaly"};
constexpr MpcField kMpcArgper{38, 46, "argument of perihelion"};
constexpr MpcField kMpcNode{49, 57, "node"};
constexpr MpcField kMpcInclination{60, 68, "inclination"};
constexpr MpcField kMpcE{71, 79, "e"};
constexpr MpcField kMpcDailyMotion{81, 91, "mean daily motion"};
constexpr MpcField kMpcA{93, 103, "a"};
constexpr MpcField kMpcReadable{167, 194, "readable designation"};

// Names a field in messages, for example "columns 71-79 (e)".
std::string columns(const MpcField& f) {
  return "columns " + std::to_string(f.from) + "-" + std::to_string(f.to) + " (" + f.what + ")";
}

// A one-character month (1-9, A-C) or day (1-9, A-V) of a packed date.
int packed_digit(char c) {
  if (c >= '1' && c <= '9') return c - '0';
  // A gives 10 and V gives 31, so a month can come out above 12; packed_epoch_jd checks for that.
  if (c >= 'A' && c <= 'V') return c - 'A' + 10;
  // No month or day is 0, so 0 marks a character outside both ranges, and the caller must refuse
  // it.
  return 0;
}

// Julian day at 0h of a Gregorian calendar date (Meeus, Astronomical Algorithms, ch. 7).
double julian_day(int year, int month, int day) {
  // January and February count as months 13 and 14 of the year before, which puts the leap day at
  // the end of the counted year.
  if (month <= 2) {
    year -= 1;
    month += 12;
  }
  const int century = year / 100;
  const int b = 2 - century + century / 4;
  // For 2000 January 1 the year is 1999 and the month 13, so century = 19 and b = 2 - 19 + 4 =
  // -13. The sum is 2452653 + 428 + 1 - 13 - 1524.5 = 2451544.5.
  return std::floor(365.25 * (year + 4716)) + std::floor(30.6001 * (month + 1)) + day + b - 1524.5;
}

bool leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// ---- CSV ----------------------------------------------------------------------------------

// The cells of one CSV line: commas (or `separator`) between them, a cell in double quotes may
// hold commas and doubled quotes. Nothing when a quote is left open.
std::optional<std::vector<std::string>> csv_cells(std::string_view line, char separator = ',') {
  std::vector<std::string> cells(1);
  bool quoted = false;
  for (std::size_t k = 0; k < line.size(); ++k) {
    const char c = line[k];
    if (quoted) {
      if (c == '"' && k + 1 < line.size() && line[k + 1] == '"') {
        cells.back() += '"';
        ++k;
      } else if (c == '"') {
        quoted = false;
      } else {
        cells.back() += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == separator) {
      cells.emplace_back();
    } else {
      cells.back() += c;
    }
  }
  if (quoted) return std::nullopt;
  return cells;
}

// The columns a table format needs, in the order designation, epoch, a, e, i, node, argper, M.
struct Columns {
  // These must be in lower case, because find_columns lowers the header's cells before comparing.
  std::array<const char*, 8> names;
  const char* format;
};
constexpr Columns kSbdbColumns{{"full_name", "epoch", "a", "e", "i", "om", "w", "ma"}, "an SBDB export"};
constexpr Columns kCsvColumns{{"name", "epoch_jd", "a", "e", "i", "node", "argper", "mean_anomaly"}, "the plain CSV"};

// Where each needed column is among the header's; CatalogueError naming every missing one.
std::array<std::size_t, 8> find_columns(const std::vector<std::string>& header, const Columns& cols,
                                        const std::string& where) {
  // Maps a position in cols.names to an index in the header, so the file may hold its columns in
  // another order and extra ones besides. If a name occurs twice, the first column counts.
  std::array<std::size_t, 8> at{};
  std::string missing;
  for (std::size_t k = 0; k < cols.names.size(); ++k) {
    const auto it = std::find_if(header.begin(), header.end(), [&](const std::string& h) {
      return lower(std::string(trim(h))) == cols.names[k];
    });
    if (it == header.end()) {
      missing += std::string(missing.empty() ? "" : ", ") + "'" + cols.names[k] + "'";
    } else {
      at[k] = static_cast<std::size_t>(it - header.begin());
    }
  }
  // A missing name leaves its index at 0, which would point at a real column, so nothing is
  // returned unless every name was found.
  if (!missing.empty()) {
    std::string all;
    for (const char* n : cols.names) all += std::string(all.empty() ? "" : ", ") + n;
    throw CatalogueError(where + ": no field " + missing + " (" + cols.format + " needs " + all + ")", "orbits");
  }
  return at;
}

// One row of a table format from its cells' texts: the orbit, or what is wrong.
std::variant<CatalogueOrbit, std::string> orbit_of_row(const std::vector<std::optional<std::string>>& cells,
                                                       const std::array<std::size_t, 8>& at, const Columns& cols) {
  CatalogueOrbit o;
  const auto cell = [&](std::size_t k) -> std::optional<std::string> {
    return at[k] < cells.size() ? cells[at[k]] : std::nullopt;
  };
  const std::optional<std::string> name = cell(0);
  o.designation = name ? clean(*name) : std::string();
  if (const std::string why = why_not_a_designation(o.designation); !why.empty()) {
    return std::string("field '") + cols.names[0] + "' " + why;
  }
  o.names.push_back(o.designation);
  double* values[] = {&o.epoch_jd, &o.a, &o.e, &o.i, &o.node, &o.argper, &o.mean_anomaly};
  for (std::size_t k = 1; k < 8; ++k) {
    const std::optional<std::string> text = cell(k);
    if (!text) return std::string("field '") + cols.names[k] + "' is missing";
    const auto v = number_of(*text);
    if (const auto* bad = std::get_if<std::string>(&v)) {
      return std::string("field '") + cols.names[k] + "' " + *bad;
    }
    *values[k - 1] = std::get<double>(v);
  }
  return o;
}

// The table format a header row's cells name: an SBDB CSV with a full_name column, the plain CSV
// with name and epoch_jd; nothing for neither.
std::optional<CatalogueFormat> table_format(const std::vector<std::string>& cells) {
  if (cells.size() < 8) return std::nullopt;
  std::vector<std::string> names;
  for (const std::string& c : cells) names.push_back(lower(std::string(trim(c))));
  const auto has = [&names](const char* n) { return std::find(names.begin(), names.end(), n) != names.end(); };
  if (has("full_name")) return CatalogueFormat::SbdbCsv;
  if (has("name") && has("epoch_jd")) return CatalogueFormat::Csv;
  return std::nullopt;
}

// A header row of a table format whose cells are separated by something other than commas: a
// spreadsheet's semicolons (where the comma is the decimal mark) or tabs. Throws CatalogueError
// saying what separator is expected; nothing for any other row.
void refuse_other_separator(std::string_view row, const std::string& where) {
  const std::pair<char, const char*> others[] = {{';', "semicolons (';')"}, {'\t', "tabs"}};
  for (const auto& [separator, what] : others) {
    const auto cells = csv_cells(row, separator);
    if (cells && table_format(*cells)) {
      throw CatalogueError(where + ": the header row's fields are separated by " + what +
                               ": a CSV catalogue's fields are separated by commas (','), with '.' as the decimal mark",
                           "orbits");
    }
  }
}

// The lines of a text, whatever ends them: LF (Unix), CR LF (Windows) or CR alone (the old Mac
// OS, and some exports still).
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find_first_of("\r\n");
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    const bool crlf = text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n';
    text.remove_prefix(end + (crlf ? 2 : 1));
  }
  return lines;
}

// A line or row read: its orbit taken, noting where it came from, or its reason for being
// skipped, with `cut_short` (the line or row held fewer fields than the header) after it.
void take(Catalogue& cat, const std::string& where, std::variant<CatalogueOrbit, std::string> parsed,
          const std::string& cut_short = "") {
  if (auto* orbit = std::get_if<CatalogueOrbit>(&parsed)) {
    orbit->where = where;
    cat.orbits.push_back(std::move(*orbit));
  } else {
    cat.skipped.push_back(where + ": " + std::get<std::string>(parsed) + cut_short);
  }
}

// Finds where the orbits start, then hands each line that is not blank to parse_mpc_line. A line
// that cannot be read is noted in skipped and the reading goes on.
Catalogue read_mpc(std::string_view text, const std::string& name) {
  Catalogue cat;
  cat.format = CatalogueFormat::Mpc;
  const std::vector<std::string_view> lines = lines_of(text);
  // MPCORB.DAT opens with a page of text that ends in a line of dashes; the orbits follow it.
  std::size_t first = 0;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const std::string_view t = trim(lines[k]);
    // Only the first line made of ten or more dashes counts. A file without one, such as an
    // extract holding orbit lines alone, is read from its top because first stays 0.
    if (t.size() >= 10 && t.find_first_not_of('-') == std::string_view::npos) {
      first = k + 1;
      break;
    }
  }
  for (std::size_t k = first; k < lines.size(); ++k) {
    if (trim(lines[k]).empty()) continue;
    // k counts from the top of the file, opening text included, so the number is the one an editor
    // shows.
    const std::string where = name + ":" + std::to_string(k + 1);
    take(cat, where, parse_mpc_line(lines[k]));
  }
  return cat;
}

Catalogue read_csv(std::string_view text, const std::string& name, CatalogueFormat format) {
  Catalogue cat;
  cat.format = format;
  const Columns& cols = format == CatalogueFormat::SbdbCsv ? kSbdbColumns : kCsvColumns;
  const std::vector<std::string_view> lines = lines_of(text);
  std::size_t k = 0;
  while (k < lines.size() && trim(lines[k]).empty()) ++k;
  if (k == lines.size()) throw CatalogueError(name + ": empty: no header row and no orbit", "orbits");
  const auto header = csv_cells(lines[k]);
  if (!header) throw CatalogueError(name + ":" + std::to_string(k + 1) + ": header row with a quote left open", "orbits");
  if (!table_format(*header)) refuse_other_separator(lines[k], name + ":" + std::to_string(k + 1));
  const auto at = find_columns(*header, cols, name + ":" + std::to_string(k + 1));
  for (++k; k < lines.size(); ++k) {
    if (trim(lines[k]).empty()) continue;
    const std::string where = name + ":" + std::to_string(k + 1);
    const auto cells = csv_cells(lines[k]);
    if (!cells) {
      cat.skipped.push_back(where + ": a quote left open");
      continue;
    }
    std::vector<std::optional<std::string>> row(cells->begin(), cells->end());
    take(cat, where, orbit_of_row(row, at, cols),
         cells->size() < header->size() ? " (the line is cut short: " + std::to_string(cells->size()) + " of " +
                                              std::to_string(header->size()) + " fields)"
                                        : "");
  }
  return cat;
}

// The SBDB's output is an object holding lists, the rows lists of values: three levels of
// brackets. A text nested far deeper is no such output, and the JSON library's recursion through
// a value (copying it, printing it) would run out of stack on it: the nesting is bounded, by the
// brackets outside strings, before the text is parsed.
constexpr int kJsonDepthMost = 16;

// The byte (from 0) at which the brackets of a JSON text open deeper than kJsonDepthMost; npos
// when they never do.
std::size_t too_deep(std::string_view text) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t k = 0; k < text.size(); ++k) {
    const char c = text[k];
    if (in_string) {
      if (c == '\\') {
        ++k;  // an escaped character, '"' or '\\' among them
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kJsonDepthMost) return k;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return std::string_view::npos;
}

Catalogue read_sbdb_json(std::string_view text, const std::string& name) {
  Catalogue cat;
  cat.format = CatalogueFormat::SbdbJson;
  if (const std::size_t deep = too_deep(text); deep != std::string_view::npos) {
    throw CatalogueError(name + ": brackets nested more than " + std::to_string(kJsonDepthMost) + " deep (at byte " +
                             std::to_string(deep + 1) + "): the SBDB's output is 3 deep (an object, its lists, "
                             "their rows), so this is not one",
                         "orbits");
  }
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(text);
  } catch (const nlohmann::json::parse_error& err) {
    throw CatalogueError(name + ": not JSON (at byte " + std::to_string(err.byte) + ")", "orbits");
  }
  if (!doc.is_object() || !doc.contains("fields") || !doc["fields"].is_array()) {
    throw CatalogueError(name + ": no \"fields\" list: not the output of the SBDB Query API", "orbits");
  }
  std::vector<std::string> fields;
  for (const auto& f : doc["fields"]) fields.push_back(f.is_string() ? f.get<std::string>() : std::string());
  const auto at = find_columns(fields, kSbdbColumns, name);
  if (!doc.contains("data")) return cat;  // the API leaves "data" out when nothing matched
  if (!doc["data"].is_array()) throw CatalogueError(name + ": \"data\" is not a list of rows", "orbits");
  std::size_t row_number = 0;
  for (const auto& row : doc["data"]) {
    ++row_number;
    const std::string where = name + ": data row " + std::to_string(row_number);
    if (!row.is_array()) {
      cat.skipped.push_back(where + ": not a list of values");
      continue;
    }
    std::vector<std::optional<std::string>> cells;
    for (const auto& v : row) {
      if (v.is_string()) {
        cells.emplace_back(v.get<std::string>());
      } else if (v.is_number()) {
        cells.emplace_back(exact(v.get<double>()));
      } else if (v.is_null()) {
        cells.emplace_back("");
      } else {
        cells.emplace_back(v.dump());
      }
    }
    take(cat, where, orbit_of_row(cells, at, kSbdbColumns),
         row.size() < fields.size() ? " (the row is cut short: " + std::to_string(row.size()) + " of " +
                                          std::to_string(fields.size()) + " values)"
                                    : "");
  }
  return cat;
}

// The parts of a designation an object setting may name: "433 Eros (A898 PA)" gives itself,
// "433", "Eros", "433 Eros" and "A898 PA"; "(433) Eros" gives "433", "Eros" too.
std::vector<std::string> parts_of(const std::string& designation) {
  std::vector<std::string> parts{designation};
  std::string outside;
  for (std::size_t k = 0; k < designation.size();) {
    if (designation[k] == '(') {
      const std::size_t close = designation.find(')', k);
      // A bracket that never closes ends the scan, and outside keeps only what stood before it.
      if (close == std::string::npos) break;
      parts.push_back(clean(designation.substr(k + 1, close - k - 1)));
      // The blank keeps the words on either side of the bracket apart; clean takes away any
      // surplus.
      outside += ' ';
      k = close + 1;
    } else {
      outside += designation[k++];
    }
  }
  outside = clean(outside);
  parts.push_back(outside);
  // The number and the name: "(433) Eros" (the MPC's) or "433 Eros" (JPL's), each way round.
  std::string number, name;
  // For "433 Eros (A898 PA)" outside is "433 Eros", digits is 3 and outside[3] is a blank, which
  // gives number "433" and name "Eros". "2004 MN4" is split the same way, so an object setting of
  // "2004" can match many orbits; load_catalogue refuses a setting that matches more than one.
  const std::size_t digits = outside.find_first_not_of("0123456789");
  // For "(433) Eros" parts is now the designation, "433" and "Eros". More than two entries show
  // that a bracket was closed, so parts[1] is the bracket's text, which must have no character but
  // digits. An empty bracket also gets through, and the test for an empty number below stops it.
  if (designation.size() > 2 && designation[0] == '(' && parts.size() > 2 &&
      parts[1].find_first_not_of("0123456789") == std::string::npos) {
    number = parts[1];
    name = outside;
  } else if (digits != 0 && digits != std::string::npos && outside[digits] == ' ') {
    number = outside.substr(0, digits);
    name = clean(outside.substr(digits));
  }
  if (!number.empty() && !name.empty()) {
    parts.insert(parts.end(), {number, name, number + " " + name, "(" + number + ") " + name});
  }
  // A comet's or an interstellar object's "1I/'Oumuamua", "1P/Halley": the name alone too.
  if (const std::size_t slash = outside.find('/'); slash != std::string::npos && outside.find(' ') == std::string::npos) {
    // For "1P/Halley" slash is 2 and "Halley" is added. The condition on blanks keeps "C/1995 O1"
    // from being split this way.
    parts.push_back(outside.substr(slash + 1));
  }
  return parts;
}

}  // namespace

std::string_view format_name(CatalogueFormat format) {
  switch (format) {
    case CatalogueFormat::Mpc: return "mpc";
    case CatalogueFormat::SbdbJson: return "sbdb-json";
    case CatalogueFormat::SbdbCsv: return "sbdb-csv";
    case CatalogueFormat::Csv: return "csv";
  }
  return "mpc";
}

// Compares with what format_name gives, so the spelling lives in one place. A new format has to be
// added to this list as well as to that switch.
std::optional<CatalogueFormat> format_from_name(std::string_view name) {
  for (const CatalogueFormat f :
       {CatalogueFormat::Mpc, CatalogueFormat::SbdbJson, CatalogueFormat::SbdbCsv, CatalogueFormat::Csv}) {
    if (format_name(f) == name) return f;
  }
  return std::nullopt;
}

CatalogueFormat detect_format(std::string_view text) {
  const std::string_view t = trim(without_bom(text));
  if (!t.empty() && t.front() == '{') return CatalogueFormat::SbdbJson;
  const std::string_view first = t.substr(0, t.find_first_of("\r\n"));
  if (const auto cells = csv_cells(first)) {
    if (const auto table = table_format(*cells)) return *table;
  }
  return CatalogueFormat::Mpc;
}

// Kepler's third law for a body of negligible mass, a in AU and the result in degrees per day:
// about 0.9856 at a = 1, and an eighth of that at a = 4, where the power is 8. a must be above 0,
// which why_not_runnable checks before load_catalogue uses an orbit.
double gaussian_daily_motion(double a) { return kGaussianConstant * kDegreesPerRadian / std::pow(a, 1.5); }

std::optional<double> packed_epoch_jd(std::string_view p) {
  // The length is tested first, so the characters looked at afterwards exist.
  if (p.size() != 5 || p[0] < 'I' || p[0] > 'K' || !std::isdigit(static_cast<unsigned char>(p[1])) ||
      !std::isdigit(static_cast<unsigned char>(p[2]))) {
    return std::nullopt;
  }
  const int year = (p[0] - 'A' + 10) * 100 + (p[1] - '0') * 10 + (p[2] - '0');
  const int month = packed_digit(p[3]);
  const int day = packed_digit(p[4]);
  constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must be checked before it is used as an index into kDays on the next line.
  if (month < 1 || month > 12 || day < 1) return std::nullopt;
  // K242T, 2024 February 29, passes because 2024 is a leap year, while K232T is refused: February
  // 2023 has 28 days.
  if (day > kDays[month - 1] + (month == 2 && leap(year) ? 1 : 0)) return std::nullopt;
  return julian_day(year, month, day);
}

std::variant<CatalogueOrbit, std::string> parse_mpc_line(std::string_view line) {
  CatalogueOrbit o;
  const auto field = [&line](const MpcField& f) { return line.substr(static_cast<std::size_t>(f.from - 1),
                                                                      static_cast<std::size_t>(f.to - f.from + 1)); };
  // The orbit ends at column 103 (a): a shorter line was cut, and the first field it lacks is named.
  for (const MpcField* f : {&kMpcDesignation, &kMpcH, &kMpcEpoch, &kMpcMeanAnomaly, &kMpcArgper, &kMpcNode,
                            &kMpcInclination, &kMpcE, &kMpcDailyMotion, &kMpcA}) {
    if (line.size() < static_cast<std::size_t>(f->to)) {
      return "cut short at column " + std::to_string(line.size()) + ": " + columns(*f) + " missing";
    }
  }
  const std::string packed = clean(field(kMpcDesignation));
  if (const std::string why = why_not_a_designation(packed); !why.empty()) return columns(kMpcDesignation) + " " + why;
  const std::string epoch(trim(field(kMpcEpoch)));
  const std::optional<double> jd = packed_epoch_jd(epoch);
  if (!jd) return columns(kMpcEpoch) + ": " + in_quotes(epoch) + " is not a packed date (K24AH is 2024 October 17)";
  o.epoch_jd = *jd;
  if (!trim(field(kMpcH)).empty()) {
    const auto h = number_of(field(kMpcH));
    if (const auto* bad = std::get_if<std::string>(&h)) return columns(kMpcH) + ": " + *bad;
    o.h = std::get<double>(h);
  }
  const std::pair<const MpcField*, double*> reals[] = {
      {&kMpcMeanAnomaly, &o.mean_anomaly}, {&kMpcArgper, &o.argper}, {&kMpcNode, &o.node},
      {&kMpcInclination, &o.i}, {&kMpcE, &o.e}, {&kMpcA, &o.a}};
  for (const auto& [f, value] : reals) {
    const auto v = number_of(field(*f));
    if (const auto* bad = std::get_if<std::string>(&v)) return columns(*f) + ": " + *bad;
    *value = std::get<double>(v);
  }
  const auto n = number_of(field(kMpcDailyMotion));
  if (const auto* bad = std::get_if<std::string>(&n)) return columns(kMpcDailyMotion) + ": " + *bad;
  o.daily_motion = std::get<double>(n);
  // The readable designation, where the line goes on that far ("(433) Eros", "2004 MN4").
  std::string readable;
  if (line.size() >= static_cast<std::size_t>(kMpcReadable.from)) {
    readable = clean(line.substr(static_cast<std::size_t>(kMpcReadable.from - 1),
                                 static_cast<std::size_t>(kMpcReadable.to - kMpcReadable.from + 1)));
  }
  if (const std::string why = why_not_a_designation(readable); !readable.empty() && !why.empty()) {
    return columns(kMpcReadable) + " " + why;
  }
  o.designation = readable.empty() ? packed : readable;
  o.names.push_back(packed);
  if (!readable.empty()) o.names.push_back(readable);
  return o;
}

std::string why_not_a_designation(std::string_view d) {
  if (trim(d).empty()) return "is blank";
  std::size_t characters = 0;
  for (std::size_t k = 0; k < d.size(); ++characters) {
    const std::size_t n = utf8_length(d.substr(k));
    if (n == 0) return in_quotes(d) + " is not UTF-8 text";
    const unsigned char b = static_cast<unsigned char>(d[k]);
    if (b < 0x20 || b == 0x7F || c1_control(d.substr(k))) return in_quotes(d) + " holds a control character";
    k += n;
  }
  if (characters > kDesignationMost) {
    return "is longer than " + std::to_string(kDesignationMost) + " characters (" + std::to_string(characters) +
           "): not a designation";
  }
  return "";
}

Catalogue read_catalogue(std::string_view text, const std::string& name, std::optional<CatalogueFormat> format) {
  text = without_bom(text);
  // The text is UTF-8 (the MPC's is ASCII, which is UTF-8 too): a file in another encoding, a
  // cp1252 "Caf\xe9" for one, would put bytes in designation.txt that no reader of the study's
  // files takes. It is refused at once, at the first byte that is not UTF-8.
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t k = 0; k < text.size();) {
    const char c = text[k];
    if (static_cast<unsigned char>(c) < 0x80) {
      if (c == '\n' || (c == '\r' && (k + 1 == text.size() || text[k + 1] != '\n'))) {
        ++line;
        line_start = k + 1;
      }
      ++k;
      continue;
    }
    const std::size_t n = utf8_length(text.substr(k));
    if (n == 0) {
      // The bad byte with what goes before it on its line, from a character's first byte.
      std::size_t from = k - std::min<std::size_t>(k - line_start, 30);
      while (from > line_start && (static_cast<unsigned char>(text[from]) & 0xC0) == 0x80) --from;
      const std::string_view around = text.substr(from, std::min(text.find_first_of("\r\n", k), k + 20) - from);
      throw CatalogueError(name + ":" + std::to_string(line) + ": not UTF-8 text at column " +
                               std::to_string(k - line_start + 1) + ": " + (from > line_start ? "..." : "") +
                               in_quotes(around) +
                               ": a catalogue is read as UTF-8 (convert it first: iconv -f cp1252 -t utf-8, "
                               "for a Windows file)",
                           "orbits");
    }
    k += n;
  }
  if (!format && detect_format(text) == CatalogueFormat::Mpc) {
    // A CSV catalogue exported with another separator reads as no MPC line at all: say why.
    const std::vector<std::string_view> lines = lines_of(text);
    const auto first = std::find_if(lines.begin(), lines.end(), [](std::string_view l) { return !trim(l).empty(); });
    if (first != lines.end()) {
      refuse_other_separator(*first, name + ":" + std::to_string(first - lines.begin() + 1));
    }
  }
  switch (format.value_or(detect_format(text))) {
    case CatalogueFormat::Mpc: return read_mpc(text, name);
    case CatalogueFormat::SbdbJson: return read_sbdb_json(text, name);
    case CatalogueFormat::SbdbCsv: return read_csv(text, name, CatalogueFormat::SbdbCsv);
    case CatalogueFormat::Csv: return read_csv(text, name, CatalogueFormat::Csv);
  }
  return read_mpc(text, name);
}

std::string why_not_runnable(const CatalogueOrbit& o) {
  if (o.e >= 1.0) return "e = " + exact(o.e) + ": not an ellipse (the program runs 0 <= e < 1)";
  if (o.e < 0.0) return "e = " + exact(o.e) + ": below 0";
  if (o.a <= 0.0) return "a = " + exact(o.a) + " AU: not above 0";
  if (o.i < 0.0 || o.i > 180.0) return "i = " + exact(o.i) + " deg: outside 0 to 180";
  // The way to the program's epoch: n from a, then n times the days between the epochs. Every
  // element read is finite, but an a near 0 makes n overflow, and an epoch far from the
  // program's makes the motion overflow, or so large that its rounding exceeds a degree's
  // millionth and the body's place along the orbit is lost.
  const double n = gaussian_daily_motion(o.a);
  if (!std::isfinite(n)) return "a = " + exact(o.a) + " AU: its mean motion n = k / a^1.5 is not finite";
  const double motion = n * (kProgramEpochJd - o.epoch_jd);
  if (!std::isfinite(motion) || std::fabs(motion) > kMostMotion) {
    return "epoch " + exact(o.epoch_jd) + " (JD) at n = " + exact(n) + " deg/day: the mean anomaly's motion to the " +
           "program's epoch (" + exact(motion) + " deg) is past " + exact(kMostMotion) + " deg, where its rounding " +
           "exceeds 1e-6 deg";
  }
  return "";
}

// Carries the mean anomaly from the orbit's own epoch to the program's at a steady daily motion
// and leaves the shape and the plane alone. With a = 1, a mean anomaly of 350 and an epoch 20 days
// before the program's, it is 350 + 19.7 = 369.7, which wraps to 9.7. A later epoch gives a
// negative number of days and moves the body back.
ProgramOrbit at_program_epoch(const CatalogueOrbit& o) {
  ProgramOrbit p;
  p.orbit = {o.a, o.e, o.i, wrap360(o.node), wrap360(o.argper)};
  p.posini = wrap360(o.mean_anomaly + gaussian_daily_motion(o.a) * (kProgramEpochJd - o.epoch_jd));
  return p;
}


bool names_orbit(const CatalogueOrbit& orbit, std::string_view object) {
  const std::string want = lower(clean(object));
  // A blank object would otherwise match the empty part that a designation wholly in brackets
  // leaves.
  if (want.empty()) return false;
  for (const std::string& name : orbit.names) {
    for (const std::string& part : parts_of(name)) {
      // Whole parts are compared, without regard to case, so "eros" names 433 Eros and "ero" does
      // not.
      if (lower(part) == want) return true;
    }
  }
  return false;
}

// Why nothing was read when the settings named the format: the file's content looks like
// another one, or it looks like the one named but no line of it reads as such (the first of
// them, and why). Empty when the format was found from the content.
std::string format_hint(std::optional<CatalogueFormat> given, std::string_view text,
                        const std::vector<std::string>& skipped) {
  if (!given) return "";
  const std::string named = "orbits_format = \"" + std::string(format_name(*given)) + "\"";
  const CatalogueFormat looks = detect_format(without_bom(text));
  if (looks != *given) {
    return "; " + named + " was given, but the file looks like " + std::string(format_name(looks)) +
           ": leave orbits_format out to take the format from the content";
  }
  return "; " + named + " was given and the file looks like one, but no line of it reads as an orbit" +
         (skipped.empty() ? std::string() : " (the first: " + skipped.front() + ")");
}

namespace {

// The whole of a catalogue file, refused before a byte is read when it is not a regular file (a
// FIFO with no writer would block the command for good, a device would never end) or when it is
// larger than kMaxCatalogueBytes (no memory is spent on it). A file that grows while it is read
// is refused at the limit all the same.
std::string read_catalogue_file(const std::filesystem::path& path, const std::string& as_given) {
  const std::string name = shown(path.string());
  errno = 0;
  // Without blocking: opening a FIFO for reading waits for a writer otherwise.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    throw CatalogueError(shown(as_given) + " cannot be read" + shown(why_unreadable(as_given, path, error)), "orbits");
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0) throw CatalogueError(name + " cannot be read: " + std::strerror(errno), "orbits");
  if (S_ISDIR(info.st_mode)) throw CatalogueError(name + " is a folder, not a file of orbits", "orbits");
  if (!S_ISREG(info.st_mode)) {
    const char* what = S_ISFIFO(info.st_mode)                           ? "a pipe (FIFO)"
                       : S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode) ? "a device"
                                                                        : "a socket";
    throw CatalogueError(name + " is " + what + ": a catalogue must be a regular file", "orbits");
  }
  const auto too_large = [&name](std::uintmax_t bytes) {
    return CatalogueError(name + " is " + std::to_string(bytes) + " bytes, larger than the " +
                              std::to_string(kMaxCatalogueBytes >> 30) + " GiB a catalogue may be (MPCORB.DAT, "
                              "every minor planet's orbit, is some 300 MB): not a catalogue this tool reads",
                          "orbits");
  };
  const auto size = static_cast<std::uintmax_t>(info.st_size);
  if (size > kMaxCatalogueBytes) throw too_large(size);
  std::string text;
  text.reserve(static_cast<std::size_t>(size));
  std::array<char, 1 << 16> buf;
  for (;;) {
    const ssize_t got = ::read(fd, buf.data(), buf.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw CatalogueError(name + " cannot be read: " + std::strerror(errno), "orbits");
    if (got == 0) break;
    text.append(buf.data(), static_cast<std::size_t>(got));
    if (text.size() > kMaxCatalogueBytes) throw too_large(text.size());
  }
  return text;
}

}  // namespace

void load_catalogue(Study& st, const CatalogueSettings& s, const std::filesystem::path& base) {
  auto cat = std::make_shared<CatalogueStudy>();
  cat->file = s.orbits;
  if (s.orbits.find_first_of("\n\r") != std::string::npos) {
    throw CatalogueError("a file name with a line break is not taken", "orbits");
  }
  std::filesystem::path path(s.orbits);
  if (path.is_relative()) path = (base / path).lexically_normal();
  cat->path = path;
  std::optional<CatalogueFormat> format;
  if (s.format) {
    format = format_from_name(*s.format);
    if (!format) throw CatalogueError("must be \"mpc\", \"sbdb-json\", \"sbdb-csv\" or \"csv\" (got \"" + shown(*s.format) + "\")",
                                      "orbits_format");
  }
  const std::string text = read_catalogue_file(path, s.orbits);
  cat->bytes = text.size();
  cat->crc = checksum(text);
  const std::string shown_path = shown(path.string());
  Catalogue read;
  try {
    read = read_catalogue(text, shown_path, format);
  } catch (const CatalogueError& err) {
    throw CatalogueError(err.what() + format_hint(format, text, {}), err.key);
  }
  cat->format = read.format;
  cat->skipped = std::move(read.skipped);
  cat->read = read.orbits.size();
  if (s.object) {
    cat->object = *s.object;
    std::vector<const CatalogueOrbit*> found;
    for (const CatalogueOrbit& o : read.orbits) {
      if (names_orbit(o, *s.object)) found.push_back(&o);
    }
    if (found.empty()) {
      throw CatalogueError("no orbit of " + shown_path + " is named " + in_quotes(*s.object) + " (" +
                               std::to_string(read.orbits.size()) + " orbits read, by packed or readable "
                               "designation, full_name or name)" +
                               (read.orbits.empty() ? format_hint(format, text, read.skipped) : std::string()),
                           read.orbits.empty() && format ? "orbits_format" : "object");
    }
    if (found.size() > 1) {
      const bool same = std::all_of(found.begin(), found.end(), [&found](const CatalogueOrbit* o) {
        return o->designation == found.front()->designation;
      });
      // The whole designation cannot tell rows of the same designation apart: the file must.
      if (same) {
        // "FILE:14" is line 14, "FILE: data row 3" a JSON row.
        std::string rows;
        for (std::size_t k = 0; k < found.size() && k < 5; ++k) {
          const std::string at = found[k]->where.substr(std::min(shown_path.size(), found[k]->where.size()));
          rows += std::string(k == 0 ? "" : " and ") + (at.rfind(": ", 0) == 0 ? at.substr(2) : "line " + at.substr(1));
        }
        if (found.size() > 5) rows += " and more";
        throw CatalogueError(shown_path + " holds the same designation, " + found.front()->designation + ", " +
                                 std::to_string(found.size()) + " times (" + rows +
                                 "): keep the one orbit the study is to take",
                             "object");
      }
      std::string which;
      for (std::size_t k = 0; k < found.size() && k < 5; ++k) {
        which += std::string(k == 0 ? "" : "; ") + found[k]->where + " " + found[k]->designation;
      }
      if (found.size() > 5) which += "; ...";
      throw CatalogueError(in_quotes(*s.object) + " names " + std::to_string(found.size()) + " orbits of " + shown_path +
                               " (" + which + "): give the whole designation",
                           "object");
    }
    if (const std::string why = why_not_runnable(*found.front()); !why.empty()) {
      throw CatalogueError(found.front()->where + ": " + found.front()->designation + ": " + why +
                               ": the program cannot run this orbit",
                           "object");
    }
    cat->clones.push_back(*found.front());
    const ProgramOrbit p = at_program_epoch(*found.front());
    st.a = p.orbit.a;
    st.e = p.orbit.e;
    st.i = p.orbit.i;
    st.node = p.orbit.node;
    st.argper = p.orbit.argper;
    st.posini = p.posini;
  } else {
    for (CatalogueOrbit& o : read.orbits) {
      if (const std::string why = why_not_runnable(o); !why.empty()) {
        cat->left_out.push_back(o.where + ": " + o.designation + ": " + why);
      } else if (s.clones == 0 || static_cast<int>(cat->clones.size()) < s.clones) {
        cat->clones.push_back(std::move(o));
      }
    }
    if (cat->clones.empty()) {
      throw CatalogueError(shown_path + ": no orbit the program can run (" + std::to_string(read.orbits.size()) +
                               " read, " + std::to_string(cat->left_out.size()) + " left out, " +
                               std::to_string(cat->skipped.size()) + " lines unreadable)" +
                               (read.orbits.empty() ? format_hint(format, text, cat->skipped) : std::string()),
                           read.orbits.empty() && format ? "orbits_format" : "orbits");
    }
    if (cat->clones.size() > static_cast<std::size_t>(kMaxClones)) {
      throw CatalogueError(shown_path + " holds more than " + std::to_string(kMaxClones) +
                               " orbits the program can run: set clones to take the first ones",
                           "orbits");
    }
    st.clones = static_cast<int>(cat->clones.size());
  }
  st.catalogue = std::move(cat);
}

std::string catalogue_canonical(const Study& st) {
  const CatalogueStudy& c = *st.catalogue;
  char crc[16];
  std::snprintf(crc, sizeof crc, "%08x", static_cast<unsigned>(c.crc));
  std::ostringstream o;
  o << "planet = " << st.planet << "\n"
    << "orbits = " << c.file << "\n"
    << "orbits_format = " << format_name(c.format) << "\n"
    << "orbits_bytes = " << c.bytes << "\n"
    << "orbits_crc32 = " << crc << "\n";
  if (c.population()) {
    o << "population = true\n"
      << "clones = " << st.clones << "\n"
      << "total_time = " << exact(st.tfin()) << "\n";
  } else {
    o << "object = " << clean(c.object) << "\n"
      << "designation = " << c.clones.front().designation << "\n"
      << "a = " << exact(st.a) << "\n"
      << "e = " << exact(st.e) << "\n"
      << "i = " << exact(st.i) << "\n"
      << "node = " << exact(st.node) << "\n"
      << "argper = " << exact(st.argper) << "\n"
      << "posini = " << exact(st.posini) << "\n"
      << "clones = " << st.clones << "\n"
      << "seed = " << st.seed << "\n"
      << "total_time = " << exact(st.tfin()) << "\n"
      << "spread.posini = " << (st.spread.posini ? "true" : "false") << "\n"
      << "spread.a = " << exact(st.spread.a) << "\n"
      << "spread.e = " << exact(st.spread.e) << "\n"
      << "spread.i = " << exact(st.spread.i) << "\n"
      << "spread.node = " << exact(st.spread.node) << "\n"
      << "spread.argper = " << exact(st.spread.argper) << "\n";
  }
  if (st.step_divisor != 1) o << "step_divisor = " << st.step_divisor << "\n" << "step = " << exact(st.step()) << "\n";
  o << st.planets_line();
  return o.str();
}

// Clones are numbered from 1. at throws std::out_of_range for a number past the end, and for 0
// too, since -1 turns into a huge index. The epoch is moved here, at each call, because clones
// keeps the catalogue's own elements.
CloneSpec population_clone(const Study& st, int number) {
  const ProgramOrbit p = at_program_epoch(st.catalogue->clones.at(static_cast<std::size_t>(number - 1)));
  CloneSpec c;
  c.number = number;
  c.a = p.orbit.a;
  c.e = p.orbit.e;
  c.i = p.orbit.i;
  c.node = p.orbit.node;
  c.argper = p.orbit.argper;
  c.posini = p.posini;
  return c;
}

// Gives an empty text, where population_clone would throw, when the number is out of range. In a
// study of one object every clone shares that object's designation, so the number is not looked
// at.
std::string clone_designation(const Study& st, int number) {
  if (!st.catalogue) return "";
  const CatalogueStudy& c = *st.catalogue;
  if (!c.population()) return c.clones.front().designation;
  // The test for numbers below 1 comes before the cast, which would turn a negative number into a
  // huge one.
  if (number < 1 || static_cast<std::size_t>(number) > c.clones.size()) return "";
  return c.clones[static_cast<std::size_t>(number - 1)].designation;
}

std::vector<std::string> catalogue_notes(const Study& st) {
  std::vector<std::string> notes;
  if (!st.catalogue) return notes;
  const CatalogueStudy& c = *st.catalogue;
  // A catalogue may hold many odd lines: the first few are named, the rest counted.
  constexpr std::size_t kNamed = 10;
  for (std::size_t k = 0; k < c.skipped.size() && k < kNamed; ++k) notes.push_back("skipped " + c.skipped[k]);
  if (!c.skipped.empty()) {
    notes.push_back(shown(c.path.string()) + ": " + std::to_string(c.skipped.size()) +
                    (c.skipped.size() == 1 ? " line" : " lines") + " could not be read and " +
                    (c.skipped.size() == 1 ? "was" : "were") + " skipped" +
                    (c.skipped.size() > kNamed ? " (the first " + std::to_string(kNamed) + " named above)" : ""));
  }
  if (c.population()) {
    std::string line = shown(c.path.string()) + ": " + std::to_string(c.read) + " orbits read, " +
                       std::to_string(st.clones) + " taken as clones";
    if (!c.left_out.empty()) {
      line += ", " + std::to_string(c.left_out.size()) + " left out (the program cannot run them; the study lists them in " +
              shown((st.output / kLeftOutFile).string()) + ")";
    }
    notes.push_back(line);
  } else {
    notes.push_back(shown(c.path.string()) + ": " + c.clones.front().designation + " (" + c.clones.front().where + ")");
  }
  return notes;
}

void write_left_out(const Study& st) {
  if (!st.catalogue || !st.catalogue->population()) return;
  const CatalogueStudy& c = *st.catalogue;
  std::string text = "# Orbits of " + shown(c.file) + " that the program cannot run, left out of this study (" +
                     std::to_string(c.left_out.size()) + "), then its lines that could not be read (" +
                     std::to_string(c.skipped.size()) + ")\n";
  for (const std::string& line : c.left_out) text += "left out " + line + "\n";
  for (const std::string& line : c.skipped) text += "skipped " + line + "\n";
  write_whole_file(st.output / kLeftOutFile, text);
}

}  // namespace kalventro::ensemble
