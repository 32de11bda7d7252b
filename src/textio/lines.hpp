// Free-form and fixed-field text lines (written to the sinks of textio/sinks.hpp).
//
// A free-form line is built from texts, integers and reals whose layout follows from their
// type alone (a leading blank, "%.9G"-based reals, an 80-column limit at which a line is
// ended before the next item). A fixed-field line places each item in a field of a template
// such as "(F12.0,F10.4,F7.4,3F6.1,F11.5,I2)". Neither writer allocates: lines are built in
// fixed buffers, so the step loop can write its lines without touching the heap.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "textio/sinks.hpp"

namespace kalventro {

// One item of a line: a text (written byte for byte), an integer or a real.
struct Item {
  enum class Kind { Text, Integer, Real };
  Kind kind;
  std::string_view text{};
  int integer = 0;
  double real = 0.0;

  constexpr Item(std::string_view t) : kind(Kind::Text), text(t) {}  // NOLINT: implicit by design
  constexpr Item(const char* t) : kind(Kind::Text), text(t) {}       // NOLINT
  // Views the string: it must outlive the write (a temporary lives to the end of the call).
  Item(const std::string& t) : kind(Kind::Text), text(t) {}          // NOLINT
  constexpr Item(int v) : kind(Kind::Integer), integer(v) {}         // NOLINT
  constexpr Item(double v) : kind(Kind::Real), real(v) {}            // NOLINT
};

// Writes one free-form line made of the items (more than one line only when an item would
// reach column 80).
void write_free(LineSink& sink, std::initializer_list<Item> items);

// Writes one fixed-field line: items fill the template's fields in order; a line with
// fewer items than fields ends after the last item's field.
void write_fixed(LineSink& sink, std::string_view tmpl, std::initializer_list<Item> items);

// The text of a real item of a free-form line, both leading characters included
// (2 -> "  2.", 0.000015 -> "  1.5E-005").
std::string free_real_text(double value);

}  // namespace kalventro
