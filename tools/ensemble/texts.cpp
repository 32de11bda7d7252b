/*
 * Turns a double, or a failed file open, into text for the callers' messages; the two functions
 * share no state.
 */
#include "texts.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

namespace kalventro::ensemble {

std::string exact(double value) {
  // Plain digits where they stay short (1000000, 0.0001), the exponent form otherwise.
  char buf[400];
  const double mag = std::fabs(value);
  // Without forced fixed form, 1000000 would come out as 1e+06; 1e15 and up, NaN and infinities
  // fail this test and take the default form.
  const bool plain = mag == 0.0 || (mag >= 1e-4 && mag < 1e15);
  const auto res = plain ? std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed)
                         : std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, res.ptr);
}

std::string why_unreadable(const std::string& shown, const std::filesystem::path& path, int error) {
  std::error_code ec;
  // Weakly canonical because the file may not exist: the part that exists has its links resolved,
  // the rest is only normalised.
  std::filesystem::path resolved = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
  if (ec) resolved = std::filesystem::absolute(path, ec).lexically_normal();
  std::string text = error != 0 ? std::string(": ") + std::strerror(error) : std::string();
  // A relative name gains its full path here; an already resolved one is not repeated.
  if (resolved.string() != shown) text += " (looked for " + resolved.string() + ")";
  return text;
}

}  // namespace kalventro::ensemble
