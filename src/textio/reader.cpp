// The console reader: every request takes its answer from a fresh input line.
//
// The dialogue asks one question per line and the user answers on the line below, so each
// read() consumes whole lines: blank lines are passed over, the first word found is the
// answer, and whatever follows it on that line is discarded.
#include "textio/reader.hpp"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "textio/errors.hpp"

namespace kalventro {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// A value ends at any of these, or at the end of the line.
bool ends_value(char c) { return is_blank(c) || c == ',' || c == '/'; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The line that holds the next answer, and where in it the answer begins.
struct Answer {
  std::string line;
  std::size_t start = 0;

  // A comma in place of the value, or a slash, leaves the variable as it was.
  bool keeps_value() const { return line[start] == ',' || line[start] == '/'; }

  // The word from the start of the answer to its first delimiter.
  std::string_view word() const {
    std::size_t end = start;
    while (end < line.size() && !ends_value(line[end])) {
      ++end;
    }
    return std::string_view(line).substr(start, end - start);
  }

  // What the line holds after its first item, which ended at end, without the blanks around
  // it: "" when the line held that item alone, ",6" for "2,6", "3" for "2 3".
  std::string_view rest(std::size_t end) const {
    std::size_t from = end;
    std::size_t to = line.size();
    while (from < to && is_blank(line[from])) ++from;
    while (to > from && is_blank(line[to - 1])) --to;
    return std::string_view(line).substr(from, to - from);
  }
};

// Warns that the line held more than the answer: which value was read (as typed) and what was
// left. The answer is kept: the reading rule takes one item per request and drops the rest of
// the line, but a value read from "2,6" where 2.6 was meant must not pass without a word.
void warn_ignored(std::ostream* warnings, std::string_view name, std::string_view value,
                  std::string_view rest) {
  if (warnings == nullptr || rest.empty()) return;
  *warnings << "kalventro: aviso: se leyo ";
  if (!name.empty()) *warnings << name << " = ";
  *warnings << quoted_part(value) << "; se ignoro '" << quoted_part(rest) << "'" << std::endl;
}

// The same when a comma or slash stood in place of the value: the variable kept what it held.
template <typename T>
void warn_kept(std::ostream* warnings, std::string_view name, const T& value, const Answer& answer) {
  const std::string_view rest = answer.rest(answer.start + 1);
  if (warnings == nullptr || rest.empty()) return;
  *warnings << "kalventro: aviso: no se leyo ";
  if (!name.empty()) *warnings << name << " ";
  *warnings << "(queda " << value << "); se ignoro '" << quoted_part(rest) << "'" << std::endl;
}

// Takes the next line of the input into line, without its newline, reading no more than
// kMaxAnswerLine characters of it: an input with no line end (/dev/zero, a binary file given
// by mistake) must not be held whole. Returns false at the end of the input; throws ReadError
// for a longer line, and the reader then stands inside it (the program ends there).
bool next_line(std::istream& in, std::string& line, const char* what) {
  line.clear();
  char c = 0;
  while (in.get(c)) {
    if (c == '\n') return true;
    if (line.size() == kMaxAnswerLine) {
      throw ReadError("error de lectura: una linea de mas de " + std::to_string(kMaxAnswerLine) +
                      " caracteres cuando se esperaba " + what);
    }
    line.push_back(c);
  }
  return !line.empty();  // a last line without its newline is still a line
}

// Reads lines until one holds something other than blanks and tabs. what names the kind of
// value expected, for the message when the input ends first.
Answer next_answer(std::istream& in, const char* what) {
  Answer answer;
  while (next_line(in, answer.line, what)) {
    // A line typed on Windows (or piped from a file made there) ends in "\r\n".
    if (!answer.line.empty() && answer.line.back() == '\r') {
      answer.line.pop_back();
    }
    std::size_t pos = 0;
    while (pos < answer.line.size() && is_blank(answer.line[pos])) {
      ++pos;
    }
    if (pos < answer.line.size()) {
      answer.start = pos;
      return answer;
    }
  }
  if (in.bad()) {
    throw ReadError(std::string("error de lectura: no se pudo leer la consola esperando ") + what);
  }
  throw ReadError(std::string("error de lectura: la entrada termino cuando se esperaba ") + what);
}

[[noreturn]] void bad_value(const char* what, std::string_view word) {
  throw ReadError(std::string("error de lectura: se esperaba ") + what + " y se leyo '" +
                  quoted_part(word) + "'");
}

// Skips a run of digits from pos; returns how many there were.
std::size_t skip_digits(std::string_view s, std::size_t& pos) {
  const std::size_t from = pos;
  while (pos < s.size() && is_digit(s[pos])) {
    ++pos;
  }
  return pos - from;
}

// An optionally signed decimal number with or without a point ("5", "5.", ".5", "-2.25"),
// then optionally E or D (either case) and an optionally signed integer.
bool is_real_word(std::string_view s) {
  std::size_t pos = 0;
  if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    ++pos;
  }
  std::size_t digits = skip_digits(s, pos);
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    digits += skip_digits(s, pos);
  }
  if (digits == 0) {
    return false;
  }
  if (pos < s.size() && (s[pos] == 'E' || s[pos] == 'e' || s[pos] == 'D' || s[pos] == 'd')) {
    ++pos;
    if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
      ++pos;
    }
    if (skip_digits(s, pos) == 0) {
      return false;
    }
  }
  return pos == s.size();
}

bool is_integer_word(std::string_view s) {
  std::size_t pos = 0;
  if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    ++pos;
  }
  return skip_digits(s, pos) > 0 && pos == s.size();
}

constexpr const char* kInteger = "un numero entero";
constexpr const char* kReal = "un numero real";
constexpr const char* kCharacter = "un caracter";

}  // namespace

std::string quoted_part(std::string_view text) {
  constexpr std::size_t kShown = 60;
  std::string shown;
  for (const char c : text.substr(0, kShown)) {
    // A control byte typed or piped in (a NUL cuts a C string short, an escape sequence would
    // drive the terminal) is shown as its code.
    const auto code = static_cast<unsigned char>(c);
    if (code < 0x20 || code == 0x7f) {
      static constexpr char kHex[] = "0123456789ABCDEF";
      shown += "\\x";
      shown += kHex[code >> 4];
      shown += kHex[code & 0xf];
    } else {
      shown += c;
    }
  }
  if (text.size() > kShown) shown += "...";
  return shown;
}

void ConsoleReader::read(int& value, std::string_view name) {
  const Answer answer = next_answer(in_, kInteger);
  if (answer.keeps_value()) {
    warn_kept(warnings_, name, value, answer);
    return;
  }
  const std::string_view word = answer.word();
  if (!is_integer_word(word)) {
    bad_value(kInteger, word);
  }
  // from_chars takes a minus sign but not a plus sign.
  const std::string_view digits = word.front() == '+' ? word.substr(1) : word;
  int parsed = 0;
  const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), parsed);
  if (ec == std::errc::result_out_of_range) {
    throw ReadError("error de lectura: el numero entero '" + quoted_part(word) +
                    "' esta fuera de rango");
  }
  if (ec != std::errc() || ptr != digits.data() + digits.size()) {
    bad_value(kInteger, word);
  }
  value = parsed;
  warn_ignored(warnings_, name, word, answer.rest(answer.start + word.size()));
}

void ConsoleReader::read(double& value, std::string_view name) {
  const Answer answer = next_answer(in_, kReal);
  if (answer.keeps_value()) {
    warn_kept(warnings_, name, value, answer);
    return;
  }
  const std::string_view word = answer.word();
  if (!is_real_word(word)) {
    bad_value(kReal, word);
  }
  // The D exponent of double-precision constants means the same as E to strtod.
  std::string text(word);
  for (char& c : text) {
    if (c == 'D' || c == 'd') {
      c = 'E';
    }
  }
  errno = 0;
  char* end = nullptr;
  const double parsed = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size()) {
    bad_value(kReal, word);
  }
  // Underflow quietly gives zero or a subnormal; overflow has no value to give.
  if (errno == ERANGE && std::isinf(parsed)) {
    throw ReadError("error de lectura: el numero real '" + quoted_part(word) +
                    "' esta fuera de rango");
  }
  value = parsed;
  warn_ignored(warnings_, name, word, answer.rest(answer.start + word.size()));
}

void ConsoleReader::read(char& value, std::string_view name) {
  const Answer answer = next_answer(in_, kCharacter);
  if (answer.keeps_value()) {
    warn_kept(warnings_, name, value, answer);
    return;
  }
  const std::string& line = answer.line;
  const char first = line[answer.start];
  if (first != '\'' && first != '"') {
    value = first;  // "Si" gives 'S', "no" gives 'n'
    const std::string_view word = answer.word();
    warn_ignored(warnings_, name, word, answer.rest(answer.start + word.size()));
    return;
  }
  // A quoted word: its first character inside the quotes. An empty quoted word ('' or a
  // quote alone at the end of the line) is a blank, as a one-character text holds it; a
  // doubled quote inside the quotes stands for the quote character itself.
  const std::size_t inner = answer.start + 1;
  if (inner >= line.size()) {
    value = ' ';
  } else if (line[inner] != first) {
    value = line[inner];
  } else if (inner + 1 < line.size() && line[inner + 1] == first) {
    value = first;
  } else {
    value = ' ';
  }
  // The quoted word ends at its closing quote (a doubled quote inside it is the quote itself).
  std::size_t end = inner;
  while (end < line.size()) {
    if (line[end] == first) {
      if (end + 1 < line.size() && line[end + 1] == first) {
        end += 2;
        continue;
      }
      ++end;
      break;
    }
    ++end;
  }
  warn_ignored(warnings_, name, std::string_view(line).substr(answer.start, end - answer.start),
               answer.rest(end));
}

}  // namespace kalventro
