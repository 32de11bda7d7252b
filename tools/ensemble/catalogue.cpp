// The catalogue formats told apart and each handed to its reader; an orbit brought to the program's
// epoch; what names an orbit.
#include "catalogue.hpp"

#include <algorithm>
#include <cmath>

#include "catalogue_formats.hpp"
#include "core/constants.hpp"
#include "texts.hpp"

namespace kalventro::ensemble {

using namespace catalogue_rows;

std::string_view format_name(CatalogueFormat format) {
  switch (format) {
    case CatalogueFormat::Mpc: return "mpc";
    case CatalogueFormat::SbdbJson: return "sbdb-json";
    case CatalogueFormat::SbdbCsv: return "sbdb-csv";
    case CatalogueFormat::Csv: return "csv";
  }
  return "mpc";
}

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

double gaussian_daily_motion(double a) { return kGaussianConstant * kDegreesPerRadian / std::pow(a, 1.5); }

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
    case CatalogueFormat::Mpc: return catalogue_rows::read_mpc(text, name);
    case CatalogueFormat::SbdbJson: return read_sbdb_json(text, name);
    case CatalogueFormat::SbdbCsv: return read_csv(text, name, CatalogueFormat::SbdbCsv);
    case CatalogueFormat::Csv: return read_csv(text, name, CatalogueFormat::Csv);
  }
  return catalogue_rows::read_mpc(text, name);
}

std::string why_not_runnable(const CatalogueOrbit& o) {
  if (o.orbit.e >= 1.0) return "e = " + exact(o.orbit.e) + ": not an ellipse (the program runs 0 <= e < 1)";
  if (o.orbit.e < 0.0) return "e = " + exact(o.orbit.e) + ": below 0";
  if (o.orbit.a <= 0.0) return "a = " + exact(o.orbit.a) + " AU: not above 0";
  if (o.orbit.i < 0.0 || o.orbit.i > 180.0) return "i = " + exact(o.orbit.i) + " deg: outside 0 to 180";
  // The way to the program's epoch: n from a, then n times the days between the epochs. Every
  // element read is finite, but an a near 0 makes n overflow, and an epoch far from the
  // program's makes the motion overflow, or so large that its rounding exceeds a degree's
  // millionth and the body's place along the orbit is lost.
  const double n = gaussian_daily_motion(o.orbit.a);
  if (!std::isfinite(n)) return "a = " + exact(o.orbit.a) + " AU: its mean motion n = k / a^1.5 is not finite";
  const double motion = n * (kCommonEpoch - o.epoch_jd);
  if (!std::isfinite(motion) || std::fabs(motion) > kMostMotion) {
    return "epoch " + exact(o.epoch_jd) + " (JD) at n = " + exact(n) + " deg/day: the mean anomaly's motion to the " +
           "program's epoch (" + exact(motion) + " deg) is past " + exact(kMostMotion) + " deg, where its rounding " +
           "exceeds 1e-6 deg";
  }
  return "";
}

StartingOrbit at_program_epoch(const CatalogueOrbit& o) {
  StartingOrbit p;
  p.orbit = {o.orbit.a, o.orbit.e, o.orbit.i, wrap360(o.orbit.node), wrap360(o.orbit.argper)};
  p.posini = wrap360(o.mean_anomaly + gaussian_daily_motion(o.orbit.a) * (kCommonEpoch - o.epoch_jd));
  return p;
}


bool names_orbit(const CatalogueOrbit& orbit, std::string_view object) {
  const std::string want = lower(clean(object));
  if (want.empty()) return false;
  for (const std::string& name : orbit.names) {
    for (const std::string& part : parts_of(name)) {
      if (lower(part) == want) return true;
    }
  }
  return false;
}

}  // namespace kalventro::ensemble
