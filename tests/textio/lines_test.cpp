// Free-form and fixed-field lines: every character of the lines the program writes.
//
// Reference lines come from the documented layouts of the dialogue, the register, the
// evolution file and the console (the character counts are worked out by hand from the
// field widths: a fixed line is the sum of its widths, a free line starts with a blank).
#include "textio/lines.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "textio/errors.hpp"

namespace kalventro {
namespace {

std::vector<std::string> free_lines(std::initializer_list<Item> items) {
  CaptureSink sink;
  write_free(sink, items);
  return sink.lines;
}

std::vector<std::string> fixed_lines(std::string_view tmpl, std::initializer_list<Item> items) {
  CaptureSink sink;
  write_fixed(sink, tmpl, items);
  return sink.lines;
}

using Lines = std::vector<std::string>;

// ---------------------------------------------------------------- free-form reals

struct RealCase {
  double value;
  const char* written;
};

TEST(FreeRealText, RenderingTable) {
  const RealCase cases[] = {
      {2.0, "  2."},
      {100.0, "  100."},
      {-0.5, " -0.5"},
      {0.0, "  0."},
      {-0.0, "  0."},
      {1.0 / 3.0, "  0.333333333"},
      {2.0 / 3.0, "  0.666666667"},
      {0.0001, "  0.0001"},
      {0.000015, "  1.5E-005"},
      {0.00001, "  1.E-005"},
      {123456789.0, "  123456789."},
      {1234567890.0, "  1.23456789E+009"},
      {39.476926421373015, "  39.4769264"},
      // Beyond the table: negative exponent form, a three-digit exponent, rounding that
      // carries into the next decade and so into exponent form.
      {-0.000015, " -1.5E-005"},
      {1.5e300, "  1.5E+300"},
      {-2.5e-300, " -2.5E-300"},
      {999999999.7, "  1.E+009"},
      {0.00009999999999, "  0.0001"},
  };
  for (const RealCase& c : cases) {
    EXPECT_EQ(free_real_text(c.value), c.written) << "value " << c.value;
  }
}

TEST(FreeRealText, NonFiniteValuesKeepTheLeadingCharacters) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(free_real_text(inf), "  Infinity");
  EXPECT_EQ(free_real_text(-inf), " -Infinity");
  EXPECT_EQ(free_real_text(std::numeric_limits<double>::quiet_NaN()), "  NaN");
}

// ---------------------------------------------------------------- free-form lines

TEST(WriteFree, LinesOfTheDialogueAndTheRegister) {
  // Register header line 3 with a = 2.5.
  EXPECT_EQ(free_lines({"a (ua)     :", 2.5}), Lines{" a (ua)     :  2.5"});
  // The watch radius: the text's trailing blank, then the integer's own blank.
  EXPECT_EQ(free_lines({"Detectaremos encuentros hasta ", 20, " radios planet."}),
            Lines{" Detectaremos encuentros hasta  20 radios planet."});
  // A line holding one blank text is two blanks.
  EXPECT_EQ(free_lines({" "}), Lines{"  "});
  // The evolution heading: two texts joined directly, 1 + 41 + 17 = 59 characters.
  const Lines heading = free_lines({"     t         a       e       i   nodo  ", "argper   MOID pla"});
  ASSERT_EQ(heading.size(), 1u);
  EXPECT_EQ(heading[0], "      t         a       e       i   nodo  argper   MOID pla");
  EXPECT_EQ(heading[0].size(), 59u);
  // q = (1 - e) * a for a = 2.5, e = 0.1.
  EXPECT_EQ(free_lines({"perihelio, q =", (1 - 0.1) * 2.5}), Lines{" perihelio, q =  2.25"});
  // A planet name keeps its padding blanks.
  EXPECT_EQ(free_lines({"                  Planeta ", "Tierra  "}),
            Lines{"                   Planeta Tierra  "});
}

TEST(WriteFree, ItemsStartingALine) {
  EXPECT_EQ(free_lines({20}), Lines{" 20"});
  EXPECT_EQ(free_lines({-7, 0}), Lines{" -7 0"});
  EXPECT_EQ(free_lines({2.0, -0.5}), Lines{"  2. -0.5"});
  EXPECT_EQ(free_lines({3, "x", 0.0}), Lines{" 3x  0."});
}

// The 80-column rule: an item is moved to a new line when column count plus its length
// (the text's characters, the integer's digits, the real's whole text) reaches 80.
TEST(WriteFree, EightyColumnRule) {
  const std::string t50(50, 'a');  // occupies columns 1..51 with its leading blank
  const std::string t28(28, 'b');
  const std::string t29(29, 'c');
  EXPECT_EQ(free_lines({t50, t28}), Lines{" " + t50 + t28});
  EXPECT_EQ(free_lines({t50, t29}), (Lines{" " + t50, " " + t29}));

  const std::string t76(76, 'x');  // 77 columns
  // 77 + 2 digits = 79: same line, which then has 80 characters.
  EXPECT_EQ(free_lines({t76, 12}), Lines{" " + t76 + " 12"});
  // The sign does not count: -12 still fits, giving an 81-column line.
  EXPECT_EQ(free_lines({t76, -12}), Lines{" " + t76 + " -12"});
  // 77 + 3 digits = 80: new line.
  EXPECT_EQ(free_lines({t76, 123}), (Lines{" " + t76, " 123"}));

  const std::string t74(74, 'y');  // 75 columns; "  2." is 4 characters
  EXPECT_EQ(free_lines({t74, 2.0}), Lines{" " + t74 + "  2."});
  const std::string t75(75, 'z');  // 76 columns
  EXPECT_EQ(free_lines({t75, 2.0}), (Lines{" " + t75, "  2."}));
}

TEST(WriteFree, LongItemsAreNeverSplit) {
  const std::string t100(100, 'L');
  EXPECT_EQ(free_lines({t100}), Lines{" " + t100});
  EXPECT_EQ(free_lines({"ab", t100, 5}), (Lines{" ab", " " + t100, " 5"}));
}

// ---------------------------------------------------------------- fixed-field lines

struct FieldCase {
  const char* tmpl;
  Item item;
  const char* written;
};

TEST(WriteFixed, SingleFields) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const FieldCase cases[] = {
      {"(F12.0)", 1234.0, "       1234."},
      {"(F7.4)", 0.0167, " 0.0167"},
      {"(F7.1)", -0.04, "    0.0"},  // rounds to zero: no sign
      {"(F7.2)", -0.0, "   0.00"},
      {"(F3.0)", -0.4, " 0."},
      {"(F6.4)", -0.5, "-.5000"},  // the leading 0 gives way
      {"(F5.4)", 0.5, ".5000"},
      {"(F6.4)", 0.5, "0.5000"},
      {"(F5.4)", -0.5, "*****"},  // dropping the 0 is not enough
      {"(F7.4)", 123.0, "*******"},
      {"(F6.1)", 359.97, " 360.0"},  // rounding does not wrap the angle
      {"(F7.1)", -5.26, "   -5.3"},
      {"(F10.2)", 1e300, "**********"},
      {"(F7.1)", nan, "*******"},
      {"(F7.1)", -inf, "*******"},
      {"(I2)", 3, " 3"},
      {"(I3)", -12, "-12"},
      {"(I2)", -12, "**"},
      {"(I2)", 123, "**"},
      {"(I11)", std::numeric_limits<int>::min(), "-2147483648"},
  };
  for (const FieldCase& c : cases) {
    EXPECT_EQ(fixed_lines(c.tmpl, {c.item}), Lines{c.written}) << c.tmpl << " " << c.written;
  }
}

TEST(WriteFixed, WholeLines) {
  const char* evol = "(F12.0,F10.4,F7.4,3F6.1,F11.5,I2)";
  const Lines evolution = fixed_lines(evol, {500.0, 1.5, 0.1, 5.0, 100.0, 200.0, 0.01234, 3});
  EXPECT_EQ(evolution, Lines{"        500.    1.5000 0.1000   5.0 100.0 200.0    0.01234 3"});
  EXPECT_EQ(evolution[0].size(), 60u);

  const Lines console = fixed_lines("(F14.0,F11.5)", {1000000.0, 0.01234});
  EXPECT_EQ(console, Lines{"      1000000.    0.01234"});
  EXPECT_EQ(console[0].size(), 25u);

  const char* enc = "(F12.2,F8.1,F7.1,F7.2,I5,2F7.1,F10.2)";
  const Lines encounter = fixed_lines(enc, {12.5, 8.26, 45.0, 15.5, 3, 120.0, -5.26, 1.2});
  EXPECT_EQ(encounter, Lines{"       12.50     8.3   45.0  15.50    3  120.0   -5.3      1.20"});
  EXPECT_EQ(encounter[0].size(), 63u);

  // The collision line: the first seven fields of the encounter template (angle in radians).
  const Lines collision = fixed_lines(enc, {12.5, 0.84, 0.785, 20.0, 3, 120.0, -5.26});
  EXPECT_EQ(collision, Lines{"       12.50     0.8    0.8  20.00    3  120.0   -5.3"});
  EXPECT_EQ(collision[0].size(), 53u);
}

TEST(WriteFixed, FullFieldStartsInColumnOne) {
  EXPECT_EQ(fixed_lines("(F6.1,I3)", {-123.4, 7}), Lines{"-123.4  7"});
  EXPECT_EQ(fixed_lines("(F5.1,I3)", {-123.4, 7}), Lines{"*****  7"});
}

TEST(WriteFixed, TemplatesAreReadAsWritten) {
  // Repeat counts, lower-case letters and blanks around the descriptors.
  EXPECT_EQ(fixed_lines("( 2f4.1 , 3I2 )", {1.0, 2.0, 1, 2, 3}), Lines{" 1.0 2.0 1 2 3"});
  // No item: an empty line.
  EXPECT_EQ(fixed_lines("(F4.1)", {}), Lines{""});
}

TEST(WriteFixed, MisuseIsReported) {
  CaptureSink sink;
  EXPECT_THROW(write_fixed(sink, "F4.1", {1.0}), std::invalid_argument);
  EXPECT_THROW(write_fixed(sink, "(X4)", {1.0}), std::invalid_argument);
  EXPECT_THROW(write_fixed(sink, "(F4)", {1.0}), std::invalid_argument);
  EXPECT_THROW(write_fixed(sink, "(F4.1 I2)", {1.0, 2}), std::invalid_argument);
  EXPECT_THROW(write_fixed(sink, "(F4.1)", {1.0, 2.0}), std::invalid_argument);
  EXPECT_THROW(write_fixed(sink, "(F4.1)", {1}), std::invalid_argument);
  EXPECT_THROW(write_fixed(sink, "(I4)", {1.0}), std::invalid_argument);
  EXPECT_TRUE(sink.lines.empty());
}

}  // namespace
}  // namespace kalventro
