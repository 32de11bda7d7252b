// The Minor Planet Center's export format, one orbit a line, as the MPC publishes it in "Export
// Format for Minor-Planet Orbits" (https://www.minorplanetcenter.net/iau/info/MPOrbitFormat.html):
// MPCORB.DAT, the MPC's whole catalogue, opens with a page of text ending in a line of dashes.
#include <cctype>
#include <cmath>

#include "catalogue_formats.hpp"

namespace kalventro::ensemble {

using namespace catalogue_rows;

namespace {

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

std::string columns(const MpcField& f) {
  return "columns " + std::to_string(f.from) + "-" + std::to_string(f.to) + " (" + f.what + ")";
}

// A one-character month (1-9, A-C) or day (1-9, A-V) of a packed date.
int packed_digit(char c) {
  if (c >= '1' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'V') return c - 'A' + 10;
  return 0;
}

// Julian day at 0h of a Gregorian calendar date (Meeus, Astronomical Algorithms, ch. 7).
double julian_day(int year, int month, int day) {
  if (month <= 2) {
    year -= 1;
    month += 12;
  }
  const int century = year / 100;
  const int b = 2 - century + century / 4;
  return std::floor(365.25 * (year + 4716)) + std::floor(30.6001 * (month + 1)) + day + b - 1524.5;
}

bool leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

}  // namespace

Catalogue catalogue_rows::read_mpc(std::string_view text, const std::string& name) {
  Catalogue cat;
  cat.format = CatalogueFormat::Mpc;
  const std::vector<std::string_view> lines = lines_of(text);
  // MPCORB.DAT opens with a page of text that ends in a line of dashes; the orbits follow it.
  std::size_t first = 0;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const std::string_view t = trim(lines[k]);
    if (t.size() >= 10 && t.find_first_not_of('-') == std::string_view::npos) {
      first = k + 1;
      break;
    }
  }
  for (std::size_t k = first; k < lines.size(); ++k) {
    if (trim(lines[k]).empty()) continue;
    const std::string where = name + ":" + std::to_string(k + 1);
    take(cat, where, parse_mpc_line(lines[k]));
  }
  return cat;
}

std::optional<double> packed_epoch_jd(std::string_view p) {
  if (p.size() != 5 || p[0] < 'I' || p[0] > 'K' || !std::isdigit(static_cast<unsigned char>(p[1])) ||
      !std::isdigit(static_cast<unsigned char>(p[2]))) {
    return std::nullopt;
  }
  const int year = (p[0] - 'A' + 10) * 100 + (p[1] - '0') * 10 + (p[2] - '0');
  const int month = packed_digit(p[3]);
  const int day = packed_digit(p[4]);
  constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1) return std::nullopt;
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
      {&kMpcMeanAnomaly, &o.mean_anomaly}, {&kMpcArgper, &o.orbit.argper}, {&kMpcNode, &o.orbit.node},
      {&kMpcInclination, &o.orbit.i}, {&kMpcE, &o.orbit.e}, {&kMpcA, &o.orbit.a}};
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

}  // namespace kalventro::ensemble
