// The console reader: one answer per request, each from a fresh line.
#include "textio/reader.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>

#include "textio/errors.hpp"

namespace kalventro {
namespace {

template <typename T>
T read_one(const std::string& input, T start) {
  std::istringstream in(input);
  ConsoleReader reader(in);
  T value = start;
  reader.read(value);
  return value;
}

// The message of the ReadError that reading one T from input throws ("" when none).
template <typename T>
std::string read_error(const std::string& input) {
  std::istringstream in(input);
  ConsoleReader reader(in);
  T value{};
  try {
    reader.read(value);
  } catch (const ReadError& e) {
    return e.what();
  }
  return "";
}

TEST(ConsoleReader, Reals) {
  const struct {
    const char* input;
    double value;
  } cases[] = {
      {"2.5\n", 2.5},
      {"5\n", 5.0},
      {"5.\n", 5.0},
      {".5\n", 0.5},
      {"-.5\n", -0.5},
      {"+3.25\n", 3.25},
      {"1.5e3\n", 1500.0},
      {"1.5E-3\n", 1.5e-3},
      {"2D2\n", 200.0},
      {"2d+2\n", 200.0},
      {"  \t 0.1  trailing words\n", 0.1},  // leading blanks and tab skipped, rest dropped
      {"7.5,8.5\n", 7.5},
      {"7.5/\n", 7.5},
      {"\n   \n\t\n42\n", 42.0},  // empty and blank lines skipped
      {"2.25\r\n", 2.25},        // Windows line end
      {"1e-400\n", 0.0},         // underflow gives zero
      {"0.3", 0.3},              // last line without newline
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_one(c.input, -99.0), c.value) << c.input;
  }
}

TEST(ConsoleReader, Integers) {
  const struct {
    const char* input;
    int value;
  } cases[] = {
      {"3\n", 3},
      {"+8\n", 8},
      {"-0\n", 0},
      {"  12 34\n", 12},
      {"5,\n", 5},
      {"2147483647\n", 2147483647},
      {"-2147483648\n", -2147483647 - 1},
      {"\r\n9\r\n", 9},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_one(c.input, -99), c.value) << c.input;
  }
}

TEST(ConsoleReader, Characters) {
  const struct {
    const char* input;
    char value;
  } cases[] = {
      {"Si\n", 'S'},   {"SI\n", 'S'},     {"si\n", 's'},   {"No\n", 'N'},       {"x\n", 'x'},
      {"  n\n", 'n'},  {"'si'\n", 's'},   {"\"No\"\n", 'N'}, {"'S\n", 'S'},     {"''\n", ' '},
      {"''''\n", '\''}, {"\n\n S\n", 'S'},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_one(c.input, '?'), c.value) << c.input;
  }
}

TEST(ConsoleReader, CommaOrSlashKeepsTheValue) {
  EXPECT_EQ(read_one(",\n", 1.5), 1.5);
  EXPECT_EQ(read_one("  , 7\n", 4), 4);
  EXPECT_EQ(read_one("/\n", 2.5), 2.5);
  EXPECT_EQ(read_one("/ 9\n", 6), 6);
  EXPECT_EQ(read_one(",\n", 'q'), 'q');
  EXPECT_EQ(read_one("/\n", 'q'), 'q');
}

TEST(ConsoleReader, InvalidRealsAreReadErrors) {
  for (const char* input : {"abc\n", "1.2.3\n", "1e\n", "1e+\n", "--1\n", "+\n", ".\n", "e5\n",
                            "1.5x\n", "1q\n", "1e999\n", "0x10\n", "inf\n", "nan\n"}) {
    EXPECT_NE(read_error<double>(input), "") << input;
  }
  EXPECT_EQ(read_error<double>("abc\n"),
            "error de lectura: se esperaba un numero real y se leyo 'abc'");
  // The value ends at the comma, so what follows it does not matter.
  EXPECT_EQ(read_one("1,5e\n", 0.0), 1.0);
}

TEST(ConsoleReader, InvalidIntegersAreReadErrors) {
  for (const char* input : {"3.0\n", "3e0\n", "3.\n", "x\n", "- 3\n", "3d0\n", "2147483648\n",
                            "-2147483649\n", "99999999999999999999\n"}) {
    EXPECT_NE(read_error<int>(input), "") << input;
  }
  EXPECT_EQ(read_error<int>("x\n"),
            "error de lectura: se esperaba un numero entero y se leyo 'x'");
  EXPECT_NE(read_error<int>("2147483648\n").find("fuera de rango"), std::string::npos);
}

TEST(ConsoleReader, EndOfInputIsAReadError) {
  for (const char* input : {"", "\n", "   \n\t\n", "\r\n"}) {
    EXPECT_NE(read_error<int>(input).find("termino"), std::string::npos) << input;
    EXPECT_NE(read_error<double>(input).find("termino"), std::string::npos) << input;
    EXPECT_NE(read_error<char>(input).find("termino"), std::string::npos) << input;
  }
}

// A dialogue: each request takes its own line, whatever else was typed on the one before.
TEST(ConsoleReader, SuccessiveRequestsTakeFreshLines) {
  std::istringstream in("0\n9 3\n\n3\n2.5 0.1 ignored\n0.1\n,\nsi\n  /\n120\n");
  ConsoleReader reader(in);
  int chosen_planet = -1;
  reader.read(chosen_planet);
  EXPECT_EQ(chosen_planet, 0);
  reader.read(chosen_planet);
  EXPECT_EQ(chosen_planet, 9);  // the 3 on the same line is discarded
  reader.read(chosen_planet);
  EXPECT_EQ(chosen_planet, 3);
  double a = 0.0, e = 0.0, i = 7.0;
  reader.read(a);
  EXPECT_EQ(a, 2.5);
  reader.read(e);
  EXPECT_EQ(e, 0.1);
  reader.read(i);
  EXPECT_EQ(i, 7.0);  // comma: unchanged
  char answer = 'n';
  reader.read(answer);
  EXPECT_EQ(answer, 's');
  double node = 4.0;
  reader.read(node);
  EXPECT_EQ(node, 4.0);  // slash: unchanged
  double argper = 0.0;
  reader.read(argper);
  EXPECT_EQ(argper, 120.0);
  EXPECT_THROW(reader.read(argper), ReadError);
}

// What one read of a T named name from input writes to the warnings stream, and the value.
template <typename T>
std::pair<T, std::string> read_warned(const std::string& input, T start, const char* name) {
  std::istringstream in(input);
  std::ostringstream warnings;
  ConsoleReader reader(in, &warnings);
  T value = start;
  reader.read(value, name);
  return {value, warnings.str()};
}

// More items on the line than the one answer: the answer is kept, the rest named.
TEST(ConsoleReader, ExtraItemsAreNamedAndTheValueKept) {
  const std::string w = "kalventro: aviso: ";
  EXPECT_EQ(read_warned("2,6\n", 0.0, "a"), std::make_pair(2.0, w + "se leyo a = 2; se ignoro ',6'\n"));
  EXPECT_EQ(read_warned("1.3 0.3 5\n", 0.0, "a"),
            std::make_pair(1.3, w + "se leyo a = 1.3; se ignoro '0.3 5'\n"));
  EXPECT_EQ(read_warned("3 Tierra\n", 0, "planeta"),
            std::make_pair(3, w + "se leyo planeta = 3; se ignoro 'Tierra'\n"));
  EXPECT_EQ(read_warned("0,5/\n", 0.0, "e"), std::make_pair(0.0, w + "se leyo e = 0; se ignoro ',5/'\n"));
  EXPECT_EQ(read_warned("si claro\n", 'n', "respuesta"),
            std::make_pair('s', w + "se leyo respuesta = si; se ignoro 'claro'\n"));
  EXPECT_EQ(read_warned("'s i' no\n", 'n', "respuesta"),
            std::make_pair('s', w + "se leyo respuesta = 's i'; se ignoro 'no'\n"));
  // A comma in place of the value keeps the variable: a Spanish ",5" for 0.5 leaves it as it
  // was, which the warning says.
  EXPECT_EQ(read_warned(",5\n", 0.25, "e"),
            std::make_pair(0.25, w + "no se leyo e (queda 0.25); se ignoro '5'\n"));
  // The rest is quoted in part, however long.
  const std::string junk(1000, 'z');
  EXPECT_EQ(read_warned("7 " + junk + "\n", 0, "planeta").second,
            w + "se leyo planeta = 7; se ignoro '" + junk.substr(0, 60) + "...'\n");
  // One item alone, with blanks or a Windows line end around it, is no cause for a word.
  for (const char* input : {"2.5\n", "  2.5  \t\n", "2.5\r\n", ",\n", "/  \n"}) {
    EXPECT_EQ(read_warned(input, 0.0, "a").second, "") << input;
  }
  for (const char* input : {"Si\n", "'si'\n", "''''  \n"}) {
    EXPECT_EQ(read_warned(input, 'x', "respuesta").second, "") << input;
  }
}

// An unreadable answer is quoted in part in the error, its control bytes by their codes.
TEST(ConsoleReader, UnreadableAnswersAreQuotedInPart) {
  const std::string junk(kMaxAnswerLine, 'q');
  const std::string shown = junk.substr(0, 60) + "...";
  EXPECT_EQ(read_error<double>(junk + "\n"),
            "error de lectura: se esperaba un numero real y se leyo '" + shown + "'");
  EXPECT_EQ(read_error<int>(junk + "\n"),
            "error de lectura: se esperaba un numero entero y se leyo '" + shown + "'");
  const std::string digits(1000, '9');
  EXPECT_EQ(read_error<int>(digits + "\n"),
            "error de lectura: el numero entero '" + digits.substr(0, 60) + "...' esta fuera de rango");
  EXPECT_EQ(read_error<double>(digits + "e999\n"),
            "error de lectura: el numero real '" + digits.substr(0, 60) + "...' esta fuera de rango");
  // Sixty characters are shown whole.
  EXPECT_EQ(quoted_part(std::string(60, 'a')), std::string(60, 'a'));
  EXPECT_EQ(quoted_part(std::string(61, 'a')), std::string(60, 'a') + "...");
  // A NUL would cut the message short where it is printed as a C string, an escape would
  // drive the terminal.
  EXPECT_EQ(read_error<double>(std::string("1\0x\x1b[2J\x7f\n", 9)),
            "error de lectura: se esperaba un numero real y se leyo '1\\x00x\\x1B[2J\\x7F'");
  EXPECT_EQ(quoted_part(std::string(70, '\x01')).size(), 60u * 4 + 3);
}

// A line without end (an input such as /dev/zero) is refused once it passes the longest
// answer, without reading on: the reader holds a bounded amount of it.
TEST(ConsoleReader, OverlongLinesAreRefused) {
  const std::string longest(kMaxAnswerLine - 3, ' ');
  EXPECT_EQ(read_one<double>(longest + "2.5\n", 0.0), 2.5);
  EXPECT_EQ(read_one<double>(longest + "2.5", 0.0), 2.5);  // a last line without its newline
  const std::string too_long = "error de lectura: una linea de mas de " + std::to_string(kMaxAnswerLine) +
                               " caracteres cuando se esperaba un numero real";
  EXPECT_EQ(read_error<double>(longest + "2.5 \n"), too_long);
  std::istringstream endless(std::string(kMaxAnswerLine + 1, '\0') + std::string(1 << 20, '\0'));
  ConsoleReader reader(endless);
  int planet = 0;
  try {
    reader.read(planet);
    ADD_FAILURE() << "an endless line was read";
  } catch (const ReadError& e) {
    EXPECT_EQ(std::string(e.what()).find("una linea de mas de 1024 caracteres"), 18u) << e.what();
  }
  EXPECT_EQ(endless.tellg(), static_cast<std::streamoff>(kMaxAnswerLine + 1));
}

TEST(ConsoleReader, ReadErrorLeavesTheVariable) {
  std::istringstream in("x\n5\n");
  ConsoleReader reader(in);
  int v = 11;
  EXPECT_THROW(reader.read(v), ReadError);
  EXPECT_EQ(v, 11);
}

}  // namespace
}  // namespace kalventro
