#include "checkpoint_file.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <string_view>

#include "files.hpp"
#include "run/passage_table.hpp"

namespace kalventro::ensemble {

namespace {

// A checkpoint file: a heading, the clone, the lengths of its console and of its passages.csv,
// the study's settings (the canonical text, its lines counted), the run's saved state, and last
// a line with the CRC-32 of everything before it. A checkpoint written before clones kept
// passages.csv has no line for it: it is not taken up, since the passages recorded before it
// would be missing from the table.
constexpr std::string_view kCheckpointHeading = "kalventro-ensemble checkpoint 1\n";
constexpr std::string_view kChecksumName = "crc32 ";
// A checkpoint is a few kilobytes; anything far larger is not one.
constexpr std::size_t kMaxCheckpointBytes = 1 << 20;

std::string crc32_text(std::string_view text) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "%08lx", static_cast<unsigned long>(checksum(text)));
  return hex;
}

// Takes the next line of text off (without its newline); Unsound when there is none.
std::string_view next_line(std::string_view& text) {
  const std::size_t end = text.find('\n');
  if (end == std::string_view::npos) throw Unsound("it is cut short");
  const std::string_view line = text.substr(0, end);
  text.remove_prefix(end + 1);
  return line;
}

// The number after `name ` on a line; Unsound when the line is not that.
std::uintmax_t counted(std::string_view line, std::string_view name) {
  std::uintmax_t v = 0;
  if (line.substr(0, name.size()) != name) throw Unsound("it has no " + std::string(name) + "line");
  const char* first = line.data() + name.size();
  const auto r = std::from_chars(first, line.data() + line.size(), v);
  if (r.ec != std::errc() || r.ptr != line.data() + line.size()) throw Unsound("its " + std::string(name) + "line is garbled");
  return v;
}

}  // namespace

CheckpointText read_checkpoint(const std::filesystem::path& path, const std::string& settings, int number) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Unsound("it cannot be read");
  std::string text(kMaxCheckpointBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (in.bad()) throw Unsound("it cannot be read");
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > kMaxCheckpointBytes) throw Unsound("it is larger than any checkpoint");
  // The checksum line, then what it covers.
  if (text.empty() || text.back() != '\n') throw Unsound("it is cut short");
  const std::size_t last = text.rfind('\n', text.size() - 2);
  const std::size_t body_end = last == std::string::npos ? 0 : last + 1;
  const std::string_view sum_line = std::string_view(text).substr(body_end, text.size() - 1 - body_end);
  const std::string_view body = std::string_view(text).substr(0, body_end);
  if (sum_line.substr(0, kChecksumName.size()) != kChecksumName) throw Unsound("it is cut short (no checksum)");
  if (sum_line.substr(kChecksumName.size()) != crc32_text(body)) throw Unsound("its checksum is wrong");

  std::string_view rest = body;
  if (rest.substr(0, kCheckpointHeading.size()) != kCheckpointHeading) throw Unsound("it is not a checkpoint");
  rest.remove_prefix(kCheckpointHeading.size());
  if (counted(next_line(rest), "clone ") != static_cast<std::uintmax_t>(number)) {
    throw Unsound("it is another clone's");
  }
  CheckpointText cp;
  cp.console = counted(next_line(rest), "consola.txt ");
  cp.passages = counted(next_line(rest), std::string(kPassagesFileName) + " ");
  const std::uintmax_t lines = counted(next_line(rest), "settings ");
  std::string theirs;
  for (std::uintmax_t k = 0; k < lines; ++k) {
    theirs += next_line(rest);
    theirs += '\n';
  }
  if (theirs != settings) throw Unsound("it was written by a study with other settings");
  cp.state = std::string(rest);
  cp.state_line = static_cast<int>(std::count(body.begin(), body.end(), '\n') -
                                   std::count(rest.begin(), rest.end(), '\n')) + 1;
  return cp;
}

std::string checkpoint_text(int number, std::uintmax_t console, std::uintmax_t passages, const std::string& settings,
                            const std::string& state) {
  std::string text(kCheckpointHeading);
  text += "clone " + std::to_string(number) + "\n";
  text += "consola.txt " + std::to_string(console) + "\n";
  text += std::string(kPassagesFileName) + " " + std::to_string(passages) + "\n";
  text += "settings " + std::to_string(std::count(settings.begin(), settings.end(), '\n')) + "\n";
  text += settings;
  text += state;
  text += std::string(kChecksumName) + crc32_text(text) + "\n";
  return text;
}

}  // namespace kalventro::ensemble
