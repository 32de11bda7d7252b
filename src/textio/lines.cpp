// Free-form and fixed-field text lines.
//
// Both writers build the line in a fixed buffer on the stack and format numbers with
// std::snprintf into small local arrays: the step loop writes evolution and encounter lines
// through them, and nothing here may touch the heap on that path. Only the error paths
// (which end the run) build std::string messages.
#include "textio/lines.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include "textio/errors.hpp"

namespace kalventro {

namespace {

// Longest line either writer can build. A free-form line only passes 80 columns when its
// first item is longer than that, and the fixed templates in use are at most 63 columns, so
// this leaves room for any line the program writes.
constexpr std::size_t kLineCapacity = 512;

// A free-form item that would reach this column starts a new line.
constexpr std::size_t kFreeLineLimit = 80;

// Widest field a template may ask for; keeps every formatted number inside its local buffer.
constexpr int kMaxFieldWidth = 100;

// Room for the text of a free-form real: two leading characters, nine significant digits,
// a point and "E+308" at most come to 17 characters.
constexpr std::size_t kRealTextCapacity = 32;

// A line under construction: the characters so far and the sink that receives it when ended.
class LineBuffer {
 public:
  explicit LineBuffer(LineSink& sink) : sink_(sink) {}

  std::size_t size() const { return len_; }
  bool empty() const { return len_ == 0; }

  void append(std::string_view s) {
    reserve(s.size());
    std::memcpy(buf_.data() + len_, s.data(), s.size());
    len_ += s.size();
  }

  void append(char c, std::size_t count = 1) {
    reserve(count);
    std::memset(buf_.data() + len_, c, count);
    len_ += count;
  }

  // Hands the line to the sink (without newline) and starts an empty one.
  void end() {
    sink_.put(std::string_view(buf_.data(), len_));
    len_ = 0;
  }

 private:
  void reserve(std::size_t extra) const {
    if (extra > kLineCapacity - len_) {
      throw std::length_error("linea de texto de mas de " + std::to_string(kLineCapacity) +
                              " caracteres");
    }
  }

  LineSink& sink_;
  std::array<char, kLineCapacity> buf_{};
  std::size_t len_ = 0;
};

// Writes the free-form text of a real into out (no terminating zero) and returns its length.
std::size_t format_free_real(double value, std::array<char, kRealTextCapacity>& out) {
  std::size_t len = 0;
  out[len++] = ' ';
  out[len++] = value < 0.0 ? '-' : ' ';

  const auto put = [&](std::string_view s) {
    std::memcpy(out.data() + len, s.data(), s.size());
    len += s.size();
  };

  if (std::isnan(value)) {
    put("NaN");
    return len;
  }
  if (std::isinf(value)) {
    put("Infinity");
    return len;
  }
  if (value == 0.0) {  // also -0.0, which is not below zero and so has no sign either
    put("0.");
    return len;
  }

  // "%.9G" of the magnitude: nine significant digits, fixed point for decimal exponents
  // -4 to 8, trailing fraction zeros (and a bare point) removed.
  std::array<char, kRealTextCapacity> mag{};
  const int n = std::snprintf(mag.data(), mag.size(), "%.9G", std::fabs(value));
  const std::string_view text(mag.data(), static_cast<std::size_t>(n));

  const std::size_t e_pos = text.find('E');
  const std::string_view mantissa = text.substr(0, e_pos);
  put(mantissa);
  if (mantissa.find('.') == std::string_view::npos) {
    put(".");  // every real shows its point: 2 -> "2.", 1E-05 -> "1.E-005"
  }
  if (e_pos != std::string_view::npos) {
    // C writes at least two exponent digits; the exponent here has a sign and at least three.
    const char sign = text[e_pos + 1];
    const std::string_view digits = text.substr(e_pos + 2);
    put("E");
    out[len++] = sign;
    for (std::size_t k = digits.size(); k < 3; ++k) {
      out[len++] = '0';
    }
    put(digits);
  }
  return len;
}

// One field descriptor of a template: 'F' (width, decimals) or 'I' (width).
struct Field {
  char type = 'F';
  int width = 0;
  int decimals = 0;
};

[[noreturn]] void bad_template(std::string_view tmpl, const char* why) {
  throw std::invalid_argument("plantilla de campos no valida \"" + std::string(tmpl) + "\": " + why);
}

// Walks the fields of a template such as "(F12.0,F10.4,3F6.1,I2)" in order, expanding
// repeat counts, without storing the list.
class TemplateCursor {
 public:
  explicit TemplateCursor(std::string_view tmpl) : tmpl_(tmpl) {
    std::string_view t = trim(tmpl);
    if (t.size() < 2 || t.front() != '(' || t.back() != ')') {
      bad_template(tmpl_, "falta el parentesis");
    }
    rest_ = t.substr(1, t.size() - 2);
  }

  // Gives the next field; false when the template has no more.
  bool next(Field& field) {
    if (repeat_left_ > 0) {
      --repeat_left_;
      field = current_;
      return true;
    }
    rest_ = trim(rest_);
    if (rest_.empty()) {
      return false;
    }
    if (!first_) {
      if (rest_.front() != ',') {
        bad_template(tmpl_, "falta una coma entre campos");
      }
      rest_ = trim(rest_.substr(1));
    }
    first_ = false;

    int repeat = 1;
    if (!rest_.empty() && is_digit(rest_.front())) {
      repeat = number();
      if (repeat < 1) {
        bad_template(tmpl_, "repeticion nula");
      }
    }
    if (rest_.empty()) {
      bad_template(tmpl_, "falta el descriptor");
    }
    const char letter = rest_.front();
    rest_.remove_prefix(1);
    if (letter == 'F' || letter == 'f') {
      current_.type = 'F';
      current_.width = width();
      if (rest_.empty() || rest_.front() != '.') {
        bad_template(tmpl_, "el descriptor F necesita decimales (Fw.d)");
      }
      rest_.remove_prefix(1);
      if (rest_.empty() || !is_digit(rest_.front())) {
        bad_template(tmpl_, "faltan los decimales de Fw.d");
      }
      current_.decimals = number();
      if (current_.decimals > kMaxFieldWidth) {
        bad_template(tmpl_, "demasiados decimales");
      }
    } else if (letter == 'I' || letter == 'i') {
      current_.type = 'I';
      current_.width = width();
      current_.decimals = 0;
    } else {
      bad_template(tmpl_, "descriptor desconocido");
    }
    repeat_left_ = repeat - 1;
    field = current_;
    return true;
  }

 private:
  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  static std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
  }

  // Reads an unsigned decimal number at the front of rest_ (at least one digit present).
  int number() {
    int v = 0;
    while (!rest_.empty() && is_digit(rest_.front())) {
      v = v * 10 + (rest_.front() - '0');
      if (v > 100000) {
        bad_template(tmpl_, "numero demasiado grande");
      }
      rest_.remove_prefix(1);
    }
    return v;
  }

  int width() {
    if (rest_.empty() || !is_digit(rest_.front())) {
      bad_template(tmpl_, "falta el ancho del campo");
    }
    const int w = number();
    if (w < 1 || w > kMaxFieldWidth) {
      bad_template(tmpl_, "ancho de campo fuera de rango");
    }
    return w;
  }

  std::string_view tmpl_;
  std::string_view rest_;
  Field current_{};
  int repeat_left_ = 0;
  bool first_ = true;
};

// Fw.d: fixed point, rounded to d decimals, right-aligned in w columns. The point is always
// written ("%#" keeps it when d is 0: 1234 in F12.0 is "1234.").
void append_fixed_real(LineBuffer& line, double value, int w, int d) {
  const auto width = static_cast<std::size_t>(w);
  if (!std::isfinite(value)) {
    line.append('*', width);
    return;
  }
  // A text longer than the buffer is wider than any field allowed, so a cut text is only
  // ever replaced by asterisks.
  std::array<char, 2 * kMaxFieldWidth + 8> text{};
  const int n = std::snprintf(text.data(), text.size(), "%#.*f", d, std::fabs(value));
  const auto len = static_cast<std::size_t>(n);

  bool all_zero = len < text.size();
  for (std::size_t k = 0; all_zero && k < len; ++k) {
    all_zero = text[k] == '0' || text[k] == '.';
  }
  // A negative value that rounds to zero is written without its sign: -0.04 in F7.1 is "0.0".
  const bool minus = value < 0.0 && !all_zero;
  const std::size_t total = len + (minus ? 1 : 0);

  std::string_view digits(text.data(), std::min(len, text.size() - 1));
  if (total > width) {
    // Only the leading 0 of a magnitude below 1 may give way, and only when that is enough.
    if (len >= 2 && text[0] == '0' && text[1] == '.' && total - 1 == width) {
      digits.remove_prefix(1);
    } else {
      line.append('*', width);
      return;
    }
  }
  const std::size_t used = digits.size() + (minus ? 1 : 0);
  line.append(' ', width - used);
  if (minus) {
    line.append('-');
  }
  line.append(digits);
}

// Iw: the integer right-aligned in w columns.
void append_fixed_integer(LineBuffer& line, int value, int w) {
  const auto width = static_cast<std::size_t>(w);
  std::array<char, 16> text{};
  const int n = std::snprintf(text.data(), text.size(), "%d", value);
  const auto len = static_cast<std::size_t>(n);
  if (len > width) {
    line.append('*', width);
    return;
  }
  line.append(' ', width - len);
  line.append(std::string_view(text.data(), len));
}

[[noreturn]] void bad_item(std::string_view tmpl, const char* why) {
  throw std::invalid_argument("linea de campos fijos \"" + std::string(tmpl) + "\": " + why);
}

}  // namespace

void write_free(LineSink& sink, std::initializer_list<Item> items) {
  LineBuffer line(sink);
  for (const Item& item : items) {
    switch (item.kind) {
      case Item::Kind::Text: {
        if (!line.empty() && line.size() + item.text.size() >= kFreeLineLimit) {
          line.end();
        }
        if (line.empty()) {
          line.append(' ');
        }
        line.append(item.text);  // no separator: adjacent texts are joined directly
        break;
      }
      case Item::Kind::Integer: {
        std::array<char, 16> text{};
        const int n = std::snprintf(text.data(), text.size(), "%d", item.integer);
        std::string_view digits(text.data(), static_cast<std::size_t>(n));
        const bool minus = item.integer < 0;
        if (minus) {
          digits.remove_prefix(1);
        }
        // Only the digits count towards the limit, not the blank or the sign.
        if (!line.empty() && line.size() + digits.size() >= kFreeLineLimit) {
          line.end();
        }
        line.append(' ');
        if (minus) {
          line.append('-');
        }
        line.append(digits);
        break;
      }
      case Item::Kind::Real: {
        std::array<char, kRealTextCapacity> text{};
        const std::size_t len = format_free_real(item.real, text);
        if (!line.empty() && line.size() + len >= kFreeLineLimit) {
          line.end();
        }
        line.append(std::string_view(text.data(), len));
        break;
      }
    }
  }
  line.end();
}

void write_fixed(LineSink& sink, std::string_view tmpl, std::initializer_list<Item> items) {
  LineBuffer line(sink);
  TemplateCursor cursor(tmpl);
  for (const Item& item : items) {
    Field field;
    if (!cursor.next(field)) {
      bad_item(tmpl, "mas datos que campos");
    }
    if (field.type == 'F') {
      if (item.kind != Item::Kind::Real) {
        bad_item(tmpl, "un campo F necesita un real");
      }
      append_fixed_real(line, item.real, field.width, field.decimals);
    } else {
      if (item.kind != Item::Kind::Integer) {
        bad_item(tmpl, "un campo I necesita un entero");
      }
      append_fixed_integer(line, item.integer, field.width);
    }
  }
  line.end();
}

std::string free_real_text(double value) {
  std::array<char, kRealTextCapacity> text{};
  const std::size_t len = format_free_real(value, text);
  return std::string(text.data(), len);
}

}  // namespace kalventro
