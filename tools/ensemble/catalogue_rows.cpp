// The code every catalogue format shares: a text as read (blanks, UTF-8, control characters), a
// field as a number, the lines of a file whatever ends them, the columns of a table format and
// an orbit from one of its rows, the parts of a designation.
#include "catalogue_formats.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

#include "texts.hpp"

namespace kalventro::ensemble::catalogue_rows {

double wrap360(double deg) {
  double w = std::fmod(deg, 360.0);
  if (w < 0.0) w += 360.0;
  return w;
}

// A spreadsheet's CSV may open with the UTF-8 byte-order mark, which is no part of the text.
std::string_view without_bom(std::string_view s) {
  return s.substr(0, 3) == "\xEF\xBB\xBF" ? s.substr(3) : s;
}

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


// A text from a file or a setting, fit for the terminal and the study's files: every control
// character (C0, DEL, C1) and every byte that is not UTF-8 shown escaped as \xNN, so that a
// field holding terminal escapes prints as text; cut after `most` characters.
std::string shown(std::string_view s, std::size_t most) {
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

// Where each needed column is among the header's; CatalogueError naming every missing one.
std::array<std::size_t, 8> find_columns(const std::vector<std::string>& header, const Columns& cols,
                                        const std::string& where) {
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
  double* values[] = {&o.epoch_jd, &o.orbit.a, &o.orbit.e, &o.orbit.i, &o.orbit.node, &o.orbit.argper, &o.mean_anomaly};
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
          const std::string& cut_short) {
  if (auto* orbit = std::get_if<CatalogueOrbit>(&parsed)) {
    orbit->where = where;
    cat.orbits.push_back(std::move(*orbit));
  } else {
    cat.skipped.push_back(where + ": " + std::get<std::string>(parsed) + cut_short);
  }
}

// The parts of a designation an object setting may name: "433 Eros (A898 PA)" gives itself,
// "433", "Eros", "433 Eros" and "A898 PA"; "(433) Eros" gives "433", "Eros" too.
std::vector<std::string> parts_of(const std::string& designation) {
  std::vector<std::string> parts{designation};
  std::string outside;
  for (std::size_t k = 0; k < designation.size();) {
    if (designation[k] == '(') {
      const std::size_t close = designation.find(')', k);
      if (close == std::string::npos) break;
      parts.push_back(clean(designation.substr(k + 1, close - k - 1)));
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
  const std::size_t digits = outside.find_first_not_of("0123456789");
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
    parts.push_back(outside.substr(slash + 1));
  }
  return parts;
}

}  // namespace kalventro::ensemble::catalogue_rows
