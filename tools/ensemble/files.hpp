// The study's own files (its settings record, the copy of its settings file, its summary, its
// progress log), written so that a full disk or a file that is not what it seems is an error
// that names the file, never a file silently cut short.
//
// A study folder holds no symbolic link of the study's making. One found where a study file or
// folder belongs was planted there, and writing through it would write whatever file it points
// to (a study runs for hours, often in shared scratch space): every file is opened with
// O_NOFOLLOW, a temporary is created afresh (O_EXCL) so that no existing name is ever followed,
// and a link in a study file's or folder's place ends the command with a message naming it.
#pragma once

#include <ext/stdio_filebuf.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

namespace kalventro::ensemble {

// CRC-32 (IEEE 802.3, the checksum of zip and PNG: zlib's) of the bytes: the checkpoints' check
// that they are whole, and the record's of a catalogue file.
std::uint32_t checksum(std::string_view bytes);

// Writes text to path whole or not at all: into path's name with ".tmp" added, checked, flushed
// to the disk, then renamed over path, so that path holds either its old contents or all of
// text. Throws WriteError naming path (and the system's reason) on any failure, leaving no
// temporary file behind. A file left at the temporary name (by a killed command) is removed
// and the temporary made afresh; a link at either name is refused (WriteError naming it).
// The folder path is in is either the one the user named (Given: it may be a link) or one the
// study made (Made: a clone folder, refused when it is a link).
enum class InFolder { Given, Made };
void write_whole_file(const std::filesystem::path& path, std::string_view text, InFolder folder = InFolder::Given);

// Throws WriteError when path is a symbolic link: what names a study's file or folder (`what`,
// e.g. "clone folder") must be that file or folder itself.
void refuse_link(const std::filesystem::path& path, std::string_view what);

// A file written as a stream (a clone's console), opened with O_NOFOLLOW: a link in its place
// leaves the stream failed, with the reason in error_text(). Otherwise an ofstream: open with
// std::ios::trunc or std::ios::app, close, and a failed stream after a failed write.
class FileStream : public std::ostream {
 public:
  FileStream() : std::ostream(nullptr) {}
  void open(const std::filesystem::path& path, std::ios::openmode mode);
  void close();
  // Why the last open failed ("it is a symbolic link...", or the system's reason).
  const std::string& error_text() const { return error_; }

 private:
  std::unique_ptr<__gnu_cxx::stdio_filebuf<char>> buf_;
  std::string error_;
};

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

// A small file's text (answers.txt, a done mark): at most 64 KiB and one byte more are read; ok
// says whether it could be.
std::string read_small_file(const std::filesystem::path& path, bool& ok);

}  // namespace kalventro::ensemble
