// Failures that end a run: an answer that cannot be read, a file that cannot be written.
#pragma once

#include <stdexcept>
#include <string>

namespace kalventro {

// A typed answer that is not a value of the expected kind, or the end of the console input.
struct ReadError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A file (or the console) that cannot be opened or written; the message names it.
struct WriteError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace kalventro
