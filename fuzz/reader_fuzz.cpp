// Fuzz target: the console reader over arbitrary typed input.
//
// Input layout: byte 0 gives the number of requests (1 to 16), the next bytes the kind of
// each (integer, real, one character), and everything after them is what the user typed.
// Every request must either fill its variable (or leave it, for a comma or a slash) or throw
// ReadError; nothing else may come out of the reader, and no sanitizer may fire.
// Checked as well: a real that was read is finite (an overflow is a read error, not an
// infinity), and after every request the reader stands at the start of a line, since each
// answer takes its own line and the rest of that line is discarded (but for a line longer
// than any answer, which ends the reading). A request writes at most one warning, and a short
// one whatever was typed (messages quote 60 characters at most), as does a read error.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "fuzz_input.hpp"
#include "textio/errors.hpp"
#include "textio/reader.hpp"

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "reader_fuzz: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kalventro::fuzz::FuzzInput input(data, size);
  const int requests = input.byte() % 16 + 1;
  int kinds[16] = {};
  for (int k = 0; k < requests; ++k) kinds[k] = input.byte() % 3;
  const std::string typed(input.rest());

  std::istringstream in(typed);
  std::ostringstream warnings;
  kalventro::ConsoleReader reader(in, &warnings);
  // Two quoted parts of 60 characters, each shown in at most four (a control byte as \xNN),
  // a name and the fixed words.
  constexpr std::size_t kLongestWarning = 2 * (60 * 4 + 3) + 100;
  for (int k = 0; k < requests; ++k) {
    warnings.str("");
    try {
      switch (kinds[k]) {
        case 0: {
          int v = 12345;
          reader.read(v);
          break;
        }
        case 1: {
          double v = 0.25;
          reader.read(v);
          check(std::isfinite(v), "a real read is not finite");
          break;
        }
        default: {
          char v = '?';
          reader.read(v);
          break;
        }
      }
    } catch (const kalventro::ReadError& err) {
      // The documented way to refuse an answer; the next request reads on.
      const std::string message = err.what();
      check(message.size() <= kLongestWarning, "a read error quotes too much");
      // A line longer than any answer ends the dialogue where it stands, inside that line:
      // nothing is read after it.
      if (message.find("una linea de mas de") != std::string::npos) {
        check(static_cast<std::size_t>(in.tellg()) <= typed.size(), "read past the input");
        break;
      }
    }
    const std::string warned = warnings.str();
    check(warned.size() <= kLongestWarning, "a warning quotes too much");
    check(std::count(warned.begin(), warned.end(), '\n') <= 1, "more than one warning");
    if (in.good()) {
      const auto at = static_cast<std::size_t>(in.tellg());
      check(at == 0 || typed[at - 1] == '\n', "a request left the reader inside a line");
    }
  }
  return 0;
}
