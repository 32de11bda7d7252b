// Catalogues as CSV: comma-separated values as "Common Format and MIME Type for Comma-Separated
// Values (CSV) Files" (RFC 4180) describes them, a header row naming the fields. Two kinds: the
// output of JPL's SBDB Query API as CSV, its fields full_name, epoch, a, e, i, om, w, ma as the
// API's documentation describes them (https://ssd-api.jpl.nasa.gov/doc/sbdb_query.html), and a
// plain CSV with the fields name, epoch_jd, a, e, i, node, argper, mean_anomaly for anything else.
#include "catalogue_formats.hpp"

#include <algorithm>

namespace kalventro::ensemble {

using namespace catalogue_rows;

// The cells of one CSV line: commas (or `separator`) between them, a cell in double quotes may
// hold commas and doubled quotes. Nothing when a quote is left open.
std::optional<std::vector<std::string>> catalogue_rows::csv_cells(std::string_view line, char separator) {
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

// The table format a header row's cells name: an SBDB CSV with a full_name column, the plain CSV
// with name and epoch_jd; nothing for neither.
std::optional<CatalogueFormat> catalogue_rows::table_format(const std::vector<std::string>& cells) {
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
void catalogue_rows::refuse_other_separator(std::string_view row, const std::string& where) {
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

Catalogue catalogue_rows::read_csv(std::string_view text, const std::string& name, CatalogueFormat format) {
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

}  // namespace kalventro::ensemble
