// Fuzz target: the console reader over arbitrary typed input.
//
// Input layout: byte 0 gives the number of requests (1 to 16), the next bytes the kind of
// each (integer, real, one character), and everything after them is what the user typed.
// Every request must either fill its variable (or leave it, for a comma or a slash) or throw
// ReadError; nothing else may come out of the reader, and no sanitizer may fire.
// Checked as well: a real that was read is finite (an overflow is a read error, not an
// infinity), and after every request the reader stands at the start of a line, since each
// answer takes its own line and the rest of that line is discarded.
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
  kalventro::ConsoleReader reader(in);
  for (int k = 0; k < requests; ++k) {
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
    } catch (const kalventro::ReadError&) {
      // The documented way to refuse an answer; the next request reads on.
    }
    if (in.good()) {
      const auto at = static_cast<std::size_t>(in.tellg());
      check(at == 0 || typed[at - 1] == '\n', "a request left the reader inside a line");
    }
  }
  return 0;
}
