#include "settings_depth.hpp"

#include <vector>

namespace kalventro::ensemble {

Depth deepest_nesting(std::string_view text) {
  Depth worst;
  int line = 1;
  int header = 0;                 // parts of the last table header
  std::vector<int> open;          // depth at each open bracket or brace, and its kind
  std::vector<char> kinds;
  bool in_key = true;             // reading a key (start of a line, or after { or , in a table)
  int key_parts = 1;              // parts of the key being read
  int base = 0;                   // depth the current key starts from
  const auto note = [&](int levels) {
    if (levels > worst.levels) worst = {levels, line};
  };
  std::size_t k = 0;
  const std::size_t n = text.size();
  // Skips a string that starts at k (a quote), multi-line or not; leaves k after it.
  const auto skip_string = [&]() {
    const char q = text[k];
    const bool multi = k + 2 < n && text[k + 1] == q && text[k + 2] == q;
    k += multi ? 3 : 1;
    while (k < n) {
      const char c = text[k];
      if (c == '\n') {
        ++line;
        if (!multi) return;  // an unterminated string: the parser will say so
      }
      if (c == '\\' && q == '"') {
        k += 2;
        continue;
      }
      if (c == q && (!multi || (k + 2 < n && text[k + 1] == q && text[k + 2] == q))) {
        k += multi ? 3 : 1;
        return;
      }
      ++k;
    }
  };
  bool line_start = true;
  while (k < n) {
    const char c = text[k];
    if (c == '\n') {
      ++line;
      ++k;
      if (open.empty()) {
        in_key = true;
        key_parts = 1;
        base = header;
        line_start = true;
      }
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\r') {
      ++k;
      continue;
    }
    if (c == '#') {
      while (k < n && text[k] != '\n') ++k;
      continue;
    }
    if (line_start && open.empty() && c == '[') {
      // A table header, [a.b] or [[a.b]]: its parts apply to the keys below it.
      int parts = 1;
      ++k;
      while (k < n && text[k] != '\n' && text[k] != ']') {
        if (text[k] == '"' || text[k] == '\'') {
          skip_string();
          continue;
        }
        if (text[k] == '.') ++parts;
        ++k;
      }
      header = parts;
      base = header;
      note(header);
      while (k < n && text[k] != '\n') {
        if (text[k] == '#') break;
        ++k;
      }
      line_start = false;
      continue;
    }
    line_start = false;
    if (c == '"' || c == '\'') {
      skip_string();
      continue;
    }
    if (in_key) {
      if (c == '.') {
        ++key_parts;
        note(base + key_parts);
      } else if (c == '=') {
        in_key = false;
        base += key_parts;
        note(base);
      } else if (c == '}' && !open.empty()) {  // an empty inline table, {}
        base = open.back();
        open.pop_back();
        kinds.pop_back();
        in_key = false;
      }
      ++k;
      continue;
    }
    if (c == '[') {
      // An array: its elements lie one level below the key.
      open.push_back(base);
      kinds.push_back(c);
      base += 1;
      note(base);
    } else if (c == '{') {
      // An inline table: its keys lie below the key that holds it, as in a [table].
      open.push_back(base);
      kinds.push_back(c);
      in_key = true;
      key_parts = 1;
    } else if ((c == ']' || c == '}') && !open.empty()) {
      base = open.back();
      open.pop_back();
      kinds.pop_back();
    } else if (c == ',' && !kinds.empty() && kinds.back() == '{') {
      // The next key of the inline table starts from the table's depth.
      base = open.back();
      in_key = true;
      key_parts = 1;
    }
    ++k;
  }
  return worst;
}

}  // namespace kalventro::ensemble
