// The study's own files (its settings record, the copy of its settings file, its summary, its
// progress log), written so that a full disk or a file that is not what it seems is an error
// that names the file, never a file silently cut short.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace kalventro::ensemble {

// CRC-32 (IEEE 802.3, the checksum of zip and PNG: zlib's) of the bytes: the checkpoints' check
// that they are whole, and the record's of a catalogue file.
std::uint32_t checksum(std::string_view bytes);

// Writes text to path whole or not at all: into path's name with ".tmp" added, checked, flushed
// to the disk, then renamed over path, so that path holds either its old contents or all of
// text. Throws WriteError naming path (and the system's reason) on any failure, leaving no
// temporary file behind.
void write_whole_file(const std::filesystem::path& path, std::string_view text);

// A log that only grows (progress.txt): every append is written, flushed and checked at once,
// so that it holds every whole line written before a kill. Throws WriteError naming the file
// when it cannot be opened or written.
class AppendLog {
 public:
  explicit AppendLog(const std::filesystem::path& path);
  ~AppendLog();
  AppendLog(const AppendLog&) = delete;
  AppendLog& operator=(const AppendLog&) = delete;
  void append(std::string_view text);

 private:
  std::filesystem::path path_;
  std::FILE* file_ = nullptr;
};

}  // namespace kalventro::ensemble
