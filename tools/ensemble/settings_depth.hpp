// How deep a settings file nests, measured before the TOML library parses it.
#pragma once

#include <string_view>

namespace kalventro::ensemble {

// A settings file's nesting, measured before the TOML library sees it: the library parses
// nested keys, tables and arrays by recursion, and a file with a dotted key of tens of thousands
// of parts runs it out of stack. A study's deepest key is spread.a (two levels).
//
// Outside strings and comments, the depth at any point is the parts of the table header in
// force ([a.b] is 2), plus the parts of the keys of the enclosing inline tables and of the key
// being read (a.b.c = is 3), plus one for each array open in the value. Returns the deepest
// point and its line.
struct Depth {
  int levels = 0;
  int line = 1;
};
Depth deepest_nesting(std::string_view text);

}  // namespace kalventro::ensemble
