// The console reader: one answer per request, from a fresh input line.
//
// Blanks, tabs and empty lines are skipped until a value begins; a value ends at a blank, a
// tab, a comma, a slash or the end of the line; the rest of the line is then discarded.
// A comma in place of the value leaves the variable unchanged, and so does a slash. Reals
// take an optional sign, digits with or without a point and an optional exponent (E or D,
// either case); integers only a sign and digits; a one-character answer takes the first
// character of the typed word (which may be quoted). Anything else, and the end of the
// input, throws ReadError.
#pragma once

#include <istream>

namespace kalventro {

class ConsoleReader {
 public:
  explicit ConsoleReader(std::istream& in) : in_(in) {}
  void read(int& value);
  void read(double& value);
  void read(char& value);

 private:
  std::istream& in_;
};

}  // namespace kalventro
