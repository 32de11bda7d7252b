// The sinks: console lines flushed one by one, files held open with every line flushed, and
// the errno of a failed open, write or close turned into a message naming the file.
#include "textio/sinks.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>

#include "textio/errors.hpp"

namespace kalventro {

void StreamSink::put(std::string_view line) {
  os_.write(line.data(), static_cast<std::streamsize>(line.size()));
  os_.put('\n');
  os_.flush();
  if (!os_) {
    throw WriteError("error de escritura en " + name_);
  }
}

namespace {

[[noreturn]] void cannot_open(const std::string& path, int err) {
  throw WriteError("no se pudo abrir el archivo " + path + ": " + std::strerror(err));
}

}  // namespace

FileSink::FileSink(const std::string& path, const char* mode) : path_(path) { open(mode); }

void FileSink::open(const char* mode) {
  if (file_ != nullptr) std::fclose(file_);
  file_ = std::fopen(path_.c_str(), mode);
  if (file_ == nullptr) cannot_open(path_, errno);
}

void check_writable(const std::string& path) {
  std::error_code ec;
  const bool existed = std::filesystem::exists(std::filesystem::symlink_status(path, ec));
  std::FILE* file = std::fopen(path.c_str(), "a");
  if (file == nullptr) cannot_open(path, errno);
  std::fclose(file);
  if (!existed) std::filesystem::remove(path, ec);
}

FileSink::~FileSink() {
  if (file_ != nullptr) {
    std::fclose(file_);  // quietly: a destructor cannot report, close() is the checked way
  }
}

void FileSink::put(std::string_view line) {
  if (file_ == nullptr) {
    throw WriteError("error de escritura en " + path_ + ": el archivo ya esta cerrado");
  }
  errno = 0;
  const bool ok = std::fwrite(line.data(), 1, line.size(), file_) == line.size() &&
                  std::fputc('\n', file_) != EOF && std::fflush(file_) == 0;
  if (!ok) {
    const int err = errno;
    throw WriteError("error de escritura en " + path_ + ": " +
                     (err != 0 ? std::strerror(err) : "fallo de escritura"));
  }
}

void FileSink::close() {
  if (file_ == nullptr) {
    return;
  }
  std::FILE* f = file_;
  file_ = nullptr;
  errno = 0;
  if (std::fclose(f) != 0) {
    const int err = errno;
    throw WriteError("error al cerrar " + path_ + ": " +
                     (err != 0 ? std::strerror(err) : "fallo de escritura"));
  }
}

}  // namespace kalventro
