// Fuzz target: fixed-field lines from templates and items built from the data.
//
// Byte 0 picks the mode.
//  - Built template (most inputs): one to eight descriptors Fw.d or Iw with repeat counts,
//    widths 1 to 100 and 0 to 20 decimals, written with random case and blanks; then items
//    for the first k fields, of the matching type (now and then one of the wrong type).
//    Checked: the writer gives exactly one line, exactly as wide as the sum of the widths of
//    the fields used, unless an item had the wrong type (invalid_argument) or the fields add
//    up to more than the line buffer (length_error); and every field holds either asterisks
//    or its value: an integer right-aligned, a real right-aligned with its point and d
//    decimals, reading back to the value within half a unit of the last decimal, with a
//    minus sign exactly when the value is negative and its text is not all zeros. Asterisks
//    only when the value cannot be written in the width (or is not finite).
//  - Raw template: the template text is arbitrary bytes, the items arbitrary; the writer
//    may refuse with invalid_argument or length_error, and must do nothing worse.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_input.hpp"
#include "textio/lines.hpp"

namespace {

using kalventro::Item;

constexpr std::size_t kMaxItems = 24;
constexpr std::size_t kLineCapacity = 512;  // the writer's line buffer, characters

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "fixed_line_fuzz: %s\n", what);
    std::abort();
  }
}

template <std::size_t... I>
void write_n(kalventro::LineSink& sink, std::string_view tmpl, const std::vector<Item>& items,
             std::index_sequence<I...>) {
  kalventro::write_fixed(sink, tmpl, {items[I]...});
}

template <std::size_t... N>
void write_any(kalventro::LineSink& sink, std::string_view tmpl, const std::vector<Item>& items,
               std::index_sequence<N...>) {
  ((items.size() == N ? write_n(sink, tmpl, items, std::make_index_sequence<N>{}) : void()),
   ...);
}

struct Field {
  bool real = true;
  int width = 1;
  int decimals = 0;
};

bool all_stars(std::string_view s) { return s.find_first_not_of('*') == std::string_view::npos; }

void check_integer_field(std::string_view f, int v) {
  if (all_stars(f)) {
    check(std::to_string(v).size() > f.size(), "asterisks for an integer that fits");
    return;
  }
  const std::string digits = std::to_string(v);
  check(digits.size() <= f.size() &&
            f == std::string(f.size() - digits.size(), ' ') + digits,
        "integer field is not the value right-aligned");
}

void check_real_field(std::string_view f, double v, int d) {
  const std::size_t w = f.size();
  // The shortest text the value can have: its rounded magnitude, a sign when it does not
  // round to zero, and for a magnitude below 1 without its leading 0.
  char buf[512];
  const int n = std::snprintf(buf, sizeof buf, "%.*f", d, std::fabs(v));
  // The rounded magnitude always shows its point, also with no decimals.
  const std::string mag = std::string(buf, static_cast<std::size_t>(n)) + (d == 0 ? "." : "");
  const bool zero = mag.find_first_not_of("0.") == std::string::npos;
  const bool minus = v < 0.0 && !zero;
  std::size_t shortest = mag.size() + (minus ? 1 : 0);
  if (mag.size() >= 2 && mag[0] == '0' && mag[1] == '.') shortest -= 1;
  if (all_stars(f)) {
    check(!std::isfinite(v) || shortest > w, "asterisks for a real that fits");
    return;
  }
  check(std::isfinite(v), "a number written for a value that is not finite");
  const std::size_t start = f.find_first_not_of(' ');
  check(start != std::string_view::npos, "blank real field");
  std::string_view text = f.substr(start);
  check((text[0] == '-') == minus, "minus sign where it does not belong, or missing");
  if (minus) text.remove_prefix(1);
  const std::size_t point = text.find('.');
  check(point != std::string_view::npos, "real field without a point");
  check(text.size() - point - 1 == static_cast<std::size_t>(d), "wrong number of decimals");
  check(text.find_first_not_of("0123456789.") == std::string_view::npos, "stray character");
  check(point > 0 || mag[0] == '0', "leading 0 dropped from a magnitude of 1 or more");
  if (point == 0) {
    check(mag.size() + (minus ? 1 : 0) == w + 1, "leading 0 dropped though the text fits");
  }
  const double back = std::strtod(std::string(text).c_str(), nullptr);
  const double half_unit = 0.5 * std::pow(10.0, -d);
  check(std::fabs(back - std::fabs(v)) <= half_unit * (1.0 + 1e-9) + 1e-15 * std::fabs(v),
        "real field is not the value rounded");
}

// Arbitrary value of a field's type.
Item item_for(kalventro::fuzz::FuzzInput& input, bool real) {
  if (real) {
    const std::uint8_t how = input.byte();
    // Mostly values of sizes that fit some field, now and then any 64 bits.
    if (how % 4 == 0) return Item(input.value<double>());
    const double mant = static_cast<double>(input.value<std::int32_t>()) / 65536.0;
    return Item(std::ldexp(mant, static_cast<int>(how % 48) - 24));
  }
  return Item(static_cast<int>(input.value<std::int32_t>()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kalventro::fuzz::FuzzInput input(data, size);
  const std::uint8_t mode = input.byte();
  kalventro::CaptureSink sink;

  if (mode % 8 == 7) {
    // Raw template: any bytes up to the first zero byte, then any items.
    const std::size_t n = input.byte();
    const std::string tmpl(input.bytes(n));
    const std::size_t count = input.byte() % (kMaxItems + 1);
    std::vector<Item> items;
    for (std::size_t k = 0; k < count; ++k) items.push_back(item_for(input, input.byte() & 1));
    try {
      write_any(sink, tmpl, items, std::make_index_sequence<kMaxItems + 1>{});
    } catch (const std::invalid_argument&) {
    } catch (const std::length_error&) {
    }
    return 0;
  }

  // Built template.
  std::string tmpl = "(";
  std::vector<Field> fields;
  const int descriptors = input.byte() % 8 + 1;
  for (int k = 0; k < descriptors; ++k) {
    const std::uint8_t b = input.byte();
    Field f;
    f.real = (b & 1) == 0;
    const int repeat = (b >> 1) % 4 + 1;
    f.width = input.byte() % 100 + 1;
    f.decimals = f.real ? input.byte() % 21 : 0;
    if (k > 0) tmpl += (b & 0x40) ? " , " : ",";
    if (repeat > 1 || (b & 0x20)) tmpl += std::to_string(repeat);
    tmpl += f.real ? ((b & 0x80) ? 'f' : 'F') : ((b & 0x80) ? 'i' : 'I');
    tmpl += std::to_string(f.width);
    if (f.real) tmpl += "." + std::to_string(f.decimals);
    for (int r = 0; r < repeat; ++r) fields.push_back(f);
  }
  tmpl += ")";

  const std::size_t limit = std::min(fields.size(), kMaxItems);
  const std::size_t count = input.byte() % (limit + 1);
  std::vector<Item> items;
  bool mismatch = false;
  std::size_t width = 0;
  for (std::size_t k = 0; k < count; ++k) {
    const bool wrong = input.byte() == 0xFF;  // rare: an item of the other type
    mismatch = mismatch || wrong;
    items.push_back(item_for(input, fields[k].real != wrong));
    width += static_cast<std::size_t>(fields[k].width);
  }

  try {
    write_any(sink, tmpl, items, std::make_index_sequence<kMaxItems + 1>{});
  } catch (const std::invalid_argument&) {
    check(mismatch, "a valid template and matching items were refused");
    return 0;
  } catch (const std::length_error&) {
    check(width > kLineCapacity, "length_error for a line that fits the buffer");
    return 0;
  }
  check(!mismatch, "an item of the wrong type was accepted");
  check(width <= kLineCapacity, "a line wider than the buffer was accepted");
  check(sink.lines.size() == 1, "a fixed-field write gave other than one line");
  const std::string& line = sink.lines[0];
  check(line.size() == width, "line width is not the sum of the field widths");

  std::size_t at = 0;
  for (std::size_t k = 0; k < count; ++k) {
    const auto w = static_cast<std::size_t>(fields[k].width);
    const std::string_view f = std::string_view(line).substr(at, w);
    if (fields[k].real) {
      check_real_field(f, items[k].real, fields[k].decimals);
    } else {
      check_integer_field(f, items[k].integer);
    }
    at += w;
  }
  return 0;
}
