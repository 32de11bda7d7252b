// Free-form and fixed-field text lines, and the destinations they are written to.
//
// A free-form line is built from texts, integers and reals whose layout follows from their
// type alone (a leading blank, "%.9G"-based reals, an 80-column limit at which a line is
// ended before the next item). A fixed-field line places each item in a field of a template
// such as "(F12.0,F10.4,F7.4,3F6.1,F11.5,I2)". Neither writer allocates: lines are built in
// fixed buffers, so the step loop can write its lines without touching the heap.
#pragma once

#include <cstdio>
#include <initializer_list>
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

// A text file held open for the whole run, opened with the C mode given ("w" truncates,
// "a" appends). Every line is flushed to the file as it is written, so a killed run leaves
// every line written so far and `tail -f` follows the run. Failures throw WriteError naming
// the file.
class FileSink final : public LineSink {
 public:
  FileSink(const std::string& path, const char* mode);
  // Names the file and opens nothing: a run opens its files only once it is sure to start, so
  // that a run that never starts leaves the last run's files as they were. Until open(),
  // put() fails as on a closed file.
  explicit FileSink(std::string path) : path_(std::move(path)) {}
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
};

// Whether a run could open path for writing, found without changing it: the file is opened for
// appending (which creates it when missing and leaves its contents alone) and closed, and
// removed again when this call created it. Throws WriteError naming the file when it cannot be
// opened, with the message opening it for writing would give.
void check_writable(const std::string& path);

// Collects lines in memory (tests, and lines prepared before a file is opened).
class CaptureSink final : public LineSink {
 public:
  void put(std::string_view line) override { lines.emplace_back(line); }
  std::vector<std::string> lines;
};

// One item of a line: a text (written byte for byte), an integer or a real.
struct Item {
  enum class Kind { Text, Integer, Real };
  Kind kind;
  std::string_view text{};
  int integer = 0;
  double real = 0.0;

  constexpr Item(std::string_view t) : kind(Kind::Text), text(t) {}  // NOLINT: implicit by design
  constexpr Item(const char* t) : kind(Kind::Text), text(t) {}       // NOLINT
  // Views the string: it must outlive the write (a temporary lives to the end of the call).
  Item(const std::string& t) : kind(Kind::Text), text(t) {}          // NOLINT
  constexpr Item(int v) : kind(Kind::Integer), integer(v) {}         // NOLINT
  constexpr Item(double v) : kind(Kind::Real), real(v) {}            // NOLINT
};

// Writes one free-form line made of the items (more than one line only when an item would
// reach column 80).
void write_free(LineSink& sink, std::initializer_list<Item> items);

// Writes one fixed-field line: items fill the template's fields in order; a line with
// fewer items than fields ends after the last item's field.
void write_fixed(LineSink& sink, std::string_view tmpl, std::initializer_list<Item> items);

// The text of a real item of a free-form line, both leading characters included
// (2 -> "  2.", 0.000015 -> "  1.5E-005").
std::string free_real_text(double value);

}  // namespace kalventro
