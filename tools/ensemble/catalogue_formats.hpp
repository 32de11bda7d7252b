// Inside the catalogue readers: the code the formats share (catalogue_rows.cpp) and the reader of
// each format (catalogue_mpc.cpp, catalogue_csv.cpp, catalogue_sbdb_json.cpp), which the
// dispatcher (catalogue.cpp) hands a file's text to. Only the readers and the catalogue study
// (catalogue_study.cpp, for its messages) include it.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "catalogue.hpp"

namespace kalventro::ensemble::catalogue_rows {

inline constexpr double kDegreesPerRadian = 57.29577951308232;

double wrap360(double deg);

// A spreadsheet's CSV may open with the UTF-8 byte-order mark, which is no part of the text.
std::string_view without_bom(std::string_view s);
std::string_view trim(std::string_view s);

// The length of the UTF-8 sequence that starts s, 0 when it is none.
std::size_t utf8_length(std::string_view s);
// A C1 control character (U+0080 to U+009F, U+0085 the "next line" among them), as UTF-8.
bool c1_control(std::string_view s);

// The most characters a quoted text shows in a message: enough to recognise it, not a line's
// worth of a runaway field.
inline constexpr std::size_t kShownMost = 80;

// A text from a file or a setting, fit for the terminal and the study's files: control
// characters and bytes that are not UTF-8 shown escaped as \xNN; cut after `most` characters.
std::string shown(std::string_view s, std::size_t most = std::string_view::npos);
// A field's text quoted for a message, cut after kShownMost characters.
std::string in_quotes(std::string_view s);
// A name for the console and designation.txt: control characters as blanks, runs of blanks as
// one, none at either end.
std::string clean(std::string_view s);
std::string lower(std::string s);

// A field's text (blanks around it allowed) as a finite real; what is wrong with it otherwise.
std::variant<double, std::string> number_of(std::string_view field);

// The lines of a text, whatever ends them: LF, CR LF or CR alone.
std::vector<std::string_view> lines_of(std::string_view text);

// A line or row read: its orbit taken, noting where it came from, or its reason for being
// skipped, with `cut_short` (the line or row held fewer fields than the header) after it.
void take(Catalogue& cat, const std::string& where, std::variant<CatalogueOrbit, std::string> parsed,
          const std::string& cut_short = "");

// The columns a table format needs, in the order designation, epoch, a, e, i, node, argper, M.
struct Columns {
  std::array<const char*, 8> names;
  const char* format;
};
inline constexpr Columns kSbdbColumns{{"full_name", "epoch", "a", "e", "i", "om", "w", "ma"}, "an SBDB export"};
inline constexpr Columns kCsvColumns{{"name", "epoch_jd", "a", "e", "i", "node", "argper", "mean_anomaly"},
                                     "the plain CSV"};

// Where each needed column is among the header's; CatalogueError naming every missing one.
std::array<std::size_t, 8> find_columns(const std::vector<std::string>& header, const Columns& cols,
                                        const std::string& where);
// One row of a table format from its cells' texts: the orbit, or what is wrong.
std::variant<CatalogueOrbit, std::string> orbit_of_row(const std::vector<std::optional<std::string>>& cells,
                                                       const std::array<std::size_t, 8>& at, const Columns& cols);

// The parts of a designation an object setting may name: "433 Eros (A898 PA)" gives itself,
// "433", "Eros", "433 Eros" and "A898 PA".
std::vector<std::string> parts_of(const std::string& designation);

// ---- The readers, one a format ----

Catalogue read_mpc(std::string_view text, const std::string& name);

// The cells of one CSV line: commas (or `separator`) between them, a cell in double quotes may
// hold commas and doubled quotes. Nothing when a quote is left open.
std::optional<std::vector<std::string>> csv_cells(std::string_view line, char separator = ',');
// The table format a header row's cells name: an SBDB CSV with a full_name column, the plain CSV
// with name and epoch_jd; nothing for neither.
std::optional<CatalogueFormat> table_format(const std::vector<std::string>& cells);
// A header row of a table format separated by semicolons or tabs: CatalogueError saying what
// separator is expected; nothing for any other row.
void refuse_other_separator(std::string_view row, const std::string& where);
Catalogue read_csv(std::string_view text, const std::string& name, CatalogueFormat format);

Catalogue read_sbdb_json(std::string_view text, const std::string& name);

}  // namespace kalventro::ensemble::catalogue_rows
