// Where the program's lines go: the console, a file held open for the run, memory. Every write
// is checked; a failure throws WriteError naming the destination.
#pragma once

#include <cstdint>
#include <cstdio>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace kalventro {

// Where ended lines go. put() receives one line without its newline.
class LineSink {
 public:
  virtual ~LineSink() = default;
  virtual void put(std::string_view line) = 0;
};

// The console (or any stream): every line is flushed as it is written, so a user or a
// script following the run sees it at once. A failed write throws WriteError.
class StreamSink final : public LineSink {
 public:
  StreamSink(std::ostream& os, std::string name) : os_(os), name_(std::move(name)) {}
  void put(std::string_view line) override;

 private:
  std::ostream& os_;
  std::string name_;
};

// Whether a run's file may be written through a symbolic link that stands in its name's place.
// A run in the user's own folder follows links, as any program does: a register linked to
// another disk, or evolorb.txt to /dev/null, is the user's choice. A folder that a tool fills
// unattended for hours (a study's clone folder, often on shared scratch space) holds no link of
// its own making, and one planted there would turn every write into a write to any file its
// owner may change: there a link is refused.
enum class Links { Follow, Refuse };

// The message for a file that cannot be opened for writing, from the system's errno; a link
// refused (ELOOP under O_NOFOLLOW) is called by its name.
std::string open_failure(const std::string& path, int err);

// A text file held open for the whole run, opened with the C mode given ("w" truncates,
// "a" appends). Every line is flushed to the file as it is written, so a killed run leaves
// every line written so far and `tail -f` follows the run. Failures throw WriteError naming
// the file.
class FileSink final : public LineSink {
 public:
  FileSink(const std::string& path, const char* mode, Links links = Links::Follow);
  // Names the file and opens nothing: a run opens its files only once it is sure to start, so
  // that a run that never starts leaves the last run's files as they were. Until open(),
  // put() fails as on a closed file.
  explicit FileSink(std::string path, Links links = Links::Follow) : path_(std::move(path)), links_(links) {}
  // Opens the named file with the C mode given; throws WriteError naming it when it cannot.
  void open(const char* mode);
  ~FileSink() override;
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;
  void put(std::string_view line) override;
  // Closes the file, reporting a failure to write out what it still held.
  void close();

 private:
  std::FILE* file_ = nullptr;
  std::string path_;
  Links links_ = Links::Follow;
};

// Whether a run could open path for writing, found without changing it: the file is opened for
// appending (which creates it when missing and leaves its contents alone) and closed, and
// removed again when this call created it. Throws WriteError naming the file when it cannot be
// opened, with the message opening it for writing would give (a link, with Links::Refuse).
void check_writable(const std::string& path, Links links = Links::Follow);

// Cuts the file at path back to `length` bytes, through the file itself (never a link in its
// place, with Links::Refuse). Returns 0, or the system's errno (ELOOP: a link refused).
int cut_back(const std::string& path, std::uintmax_t length, Links links);

// Collects lines in memory (tests, and lines prepared before a file is opened).
class CaptureSink final : public LineSink {
 public:
  void put(std::string_view line) override { lines.emplace_back(line); }
  std::vector<std::string> lines;
};

}  // namespace kalventro
