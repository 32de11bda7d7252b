// Fuzz target: free-form lines built from arbitrary items.
//
// Input layout: byte 0 gives the number of items (1 to 24); each item is a kind byte
// followed by its value: a text (a length byte, or two for the rare text longer than a line
// buffer, then that many bytes, any bytes at all), a 32-bit integer or the 64 bits of a
// double (NaN, infinities and subnormals included).
//
// Checked against a model of the layout rules, written here independently of the writer:
//  - the lines are exactly those of the model: an item that would reach column 80 starts a
//    new line, so no item is ever split, and every line starts with a blank;
//  - a line is longer than 80 columns only when it holds one single item, or when its last
//    item is an integer (only its digits count towards the limit, so its blank and sign may
//    take the line to 81 columns);
//  - the text of a real has its two leading characters, always shows a point, and reads back
//    to the value within the rounding to nine significant digits;
//  - only a text longer than the line buffer makes the writer refuse, with length_error.
#include <cmath>
#include <cstdint>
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
constexpr std::size_t kLimit = 80;           // free-form line limit, columns
constexpr std::size_t kLineCapacity = 512;   // the writer's line buffer, characters

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "free_line_fuzz: %s\n", what);
    std::abort();
  }
}

// write_free takes a braced list: expand the first n items of the array into one.
template <std::size_t... I>
void write_n(kalventro::LineSink& sink, const std::vector<Item>& items,
             std::index_sequence<I...>) {
  kalventro::write_free(sink, {items[I]...});
}

template <std::size_t... N>
void write_any(kalventro::LineSink& sink, const std::vector<Item>& items,
               std::index_sequence<N...>) {
  ((items.size() == N ? write_n(sink, items, std::make_index_sequence<N>{}) : void()), ...);
}

// The rendered text of a real, checked for its form and read back.
void check_real_text(double v, const std::string& text) {
  check(text.size() >= 3 && text[0] == ' ', "real without its leading blank");
  check(text[1] == (v < 0.0 ? '-' : ' '), "real with a wrong sign character");
  if (!std::isfinite(v)) return;
  const std::string mag = text.substr(2);
  check(mag.find('.') != std::string::npos, "real without a point");
  check(mag.size() <= 15, "real text too long");
  const std::size_t e = mag.find('E');
  if (e != std::string::npos) {
    check(mag.size() - e >= 5, "exponent with fewer than three digits");
  }
  char* end = nullptr;
  const double back = std::strtod(mag.c_str(), &end);
  check(end == mag.c_str() + mag.size(), "real text does not read back");
  // Nine significant digits: within half a unit of the ninth digit, relative to the value;
  // the double nearest the decimal text may add at most as much again.
  check(std::fabs(back - std::fabs(v)) <= 1.0000001e-8 * std::fabs(v), "real text is not the value");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kalventro::fuzz::FuzzInput input(data, size);
  const std::size_t count = input.byte() % kMaxItems + 1;

  std::vector<std::string> texts;  // storage the text items view
  texts.reserve(count);
  std::vector<Item> items;
  std::vector<std::string> rendered;  // each item as it must appear in a line
  bool too_long = false;
  for (std::size_t k = 0; k < count; ++k) {
    const std::uint8_t kind = input.byte();
    switch (kind % 3) {
      case 0: {
        std::size_t n = input.byte();
        if (kind & 0x80) n = n * 3;  // now and then a text longer than any line buffer
        texts.emplace_back(input.bytes(n));
        items.emplace_back(std::string_view(texts.back()));
        rendered.push_back(texts.back());
        too_long = too_long || texts.back().size() + 1 > kLineCapacity;
        break;
      }
      case 1: {
        const int v = input.value<std::int32_t>();
        items.emplace_back(v);
        rendered.push_back(" " + std::to_string(v));
        break;
      }
      default: {
        const double v = input.value<double>();
        items.emplace_back(v);
        rendered.push_back(kalventro::free_real_text(v));
        check_real_text(v, rendered.back());
        break;
      }
    }
  }

  // The model: which items share a line. Texts and reals count their whole text towards the
  // limit, integers their digits only; an empty line gives a text one blank first.
  std::vector<std::string> expected(1);
  std::vector<std::size_t> items_on_line(1, 0);
  for (std::size_t k = 0; k < count; ++k) {
    std::string& line = expected.back();
    std::size_t counted = rendered[k].size();
    if (items[k].kind == Item::Kind::Integer) counted -= items[k].integer < 0 ? 2 : 1;
    if (!line.empty() && line.size() + counted >= kLimit) {
      expected.emplace_back();
      items_on_line.push_back(0);
    }
    if (items[k].kind == Item::Kind::Text && expected.back().empty()) expected.back() += ' ';
    expected.back() += rendered[k];
    items_on_line.back() += 1;
  }

  kalventro::CaptureSink sink;
  try {
    write_any(sink, items, std::make_index_sequence<kMaxItems + 1>{});
  } catch (const std::length_error&) {
    check(too_long, "length_error without an over-long text");
    return 0;
  }
  check(!too_long, "an over-long text was accepted");
  check(sink.lines == expected, "lines differ from the layout rules");
  for (std::size_t n = 0; n < expected.size(); ++n) {
    const std::string& line = expected[n];
    check(!line.empty() && line[0] == ' ', "a line does not start with a blank");
    if (line.size() > kLimit && items_on_line[n] > 1) {
      // Only an integer, whose blank and sign do not count, may go past the limit.
      const std::size_t last = [&] {
        std::size_t seen = 0;
        for (std::size_t m = 0; m < n; ++m) seen += items_on_line[m];
        return seen + items_on_line[n] - 1;
      }();
      check(items[last].kind == Item::Kind::Integer && line.size() <= kLimit + 1,
            "a line of several items is longer than 80 columns");
    }
  }
  return 0;
}
