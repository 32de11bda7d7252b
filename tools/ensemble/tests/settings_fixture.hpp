// What the ensemble's unit tests share: a valid typed study, read as a settings file in /base
// would be, and the same with one line changed.
#pragma once

#include <string>

#include "study.hpp"

namespace kalventro::ensemble::testing {

inline const std::string kValid = R"(
planet = 3
a = 1.3
e = 0.3
i = 5
node = 0
argper = 127.6
posini = 0
clones = 8
seed = 7
output = "out"
)";

inline Study parse(const std::string& text) { return parse_study(text, "study.toml", "/base"); }

// kValid with the line of edit's key replaced by edit, or edit appended when the key is new (or
// when edit holds more than one line).
inline std::string with(const std::string& edit) {
  const std::string key = edit.substr(0, edit.find(' '));
  std::string text = kValid;
  const auto at = text.find("\n" + key + " =");
  if (at != std::string::npos && edit.find('\n') == std::string::npos) {
    const auto end = text.find('\n', at + 1);
    text.replace(at + 1, end - at - 1, edit);
    return text;
  }
  return text + edit + "\n";
}

}  // namespace kalventro::ensemble::testing
