// The JSON output of JPL's SBDB Query API, as its documentation describes it
// (https://ssd-api.jpl.nasa.gov/doc/sbdb_query.html): an object whose "fields" names the columns
// (full_name, epoch, a, e, i, om, w, ma among them) and whose "data" holds the rows, every value a
// quoted text.
#include <nlohmann/json.hpp>

#include "catalogue_formats.hpp"
#include "texts.hpp"

namespace kalventro::ensemble {

using namespace catalogue_rows;

namespace {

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


}  // namespace

Catalogue catalogue_rows::read_sbdb_json(std::string_view text, const std::string& name) {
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

}  // namespace kalventro::ensemble
