// The console reader: one answer per request, from a fresh input line.
//
// Blanks, tabs and empty lines are skipped until a value begins; a value ends at a blank, a
// tab, a comma, a slash or the end of the line; the rest of the line is then discarded.
// A comma in place of the value leaves the variable unchanged, and so does a slash. Reals
// take an optional sign, digits with or without a point and an optional exponent (E or D,
// either case); integers only a sign and digits; a one-character answer takes the first
// character of the typed word (which may be quoted). Anything else, a line longer than
// kMaxAnswerLine, and the end of the input, throw ReadError.
//
// A line that holds more than the one answer asked for (a Spanish decimal comma, "2,6" for
// 2.6, reads as 2 followed by a second item) keeps the answer, and the reader warns on the
// warnings stream which value it read and what it left: "se leyo a = 2; se ignoro ',6'".
#pragma once

#include <cstddef>
#include <istream>
#include <ostream>
#include <string>
#include <string_view>

namespace kalventro {

class ConsoleReader {
 public:
  // warnings: where the notes on ignored items go (none when null).
  explicit ConsoleReader(std::istream& in, std::ostream* warnings = nullptr)
      : in_(in), warnings_(warnings) {}
  // name: what is asked for, as the warning names it ("a", "e", "planeta").
  void read(int& value, std::string_view name = "");
  void read(double& value, std::string_view name = "");
  void read(char& value, std::string_view name = "");

 private:
  std::istream& in_;
  std::ostream* warnings_;
};

// The longest answer line read (characters before its newline): a few words are asked for, and
// a longer line is refused with a ReadError rather than read without end.
inline constexpr std::size_t kMaxAnswerLine = 1024;

// At most the first 60 characters of a typed text, and "..." when it had more, with control
// bytes shown as \xNN: what a message quotes of an answer, which may be a whole line.
std::string quoted_part(std::string_view text);

}  // namespace kalventro
