// The sinks: console lines flushed one by one, files held open with every line flushed, and
// the errno of a failed open, write or close turned into a message naming the file.
// POSIX: open(2) with O_NOFOLLOW, fdopen(3), ftruncate(2), for the files that refuse links.
#include "textio/sinks.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>

#include "textio/errors.hpp"

namespace kalventro {

void StreamSink::put(std::string_view line) {
  errno = 0;
  os_.write(line.data(), static_cast<std::streamsize>(line.size()));
  os_.put('\n');
  os_.flush();
  if (!os_) {
    // The stream keeps no reason; the errno its failed write left (ENOSPC on a full disk) is it.
    const int err = errno;
    throw WriteError("error de escritura en " + name_ + (err != 0 ? std::string(": ") + std::strerror(err) : ""));
  }
}

std::string open_failure(const std::string& path, int err) {
  if (err == ELOOP) {
    return "no se pudo abrir el archivo " + path + ": es un enlace simbolico, y no se escribe a traves de el";
  }
  return "no se pudo abrir el archivo " + path + ": " + std::strerror(err);
}

namespace {

[[noreturn]] void cannot_open(const std::string& path, int err) { throw WriteError(open_failure(path, err)); }

// An open that EINTR does not stop.
int open_retrying(const char* path, int flags) {
  int fd = -1;
  do {
    fd = ::open(path, flags, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// fopen's "w" or "a" (a "b" is the same on POSIX) as open(2) flags.
int write_flags(const char* mode) {
  return O_WRONLY | O_CREAT | O_CLOEXEC | (mode[0] == 'a' ? O_APPEND : O_TRUNC);
}

// The file opened with the C mode given, never through a link in its place: nullptr, with
// errno set (ELOOP for a link), when it cannot be.
std::FILE* open_no_follow(const std::string& path, const char* mode) {
  const int fd = open_retrying(path.c_str(), write_flags(mode) | O_NOFOLLOW);
  if (fd < 0) return nullptr;
  std::FILE* file = ::fdopen(fd, mode[0] == 'a' ? "a" : "w");
  if (file == nullptr) {
    const int err = errno;
    ::close(fd);
    errno = err;
  }
  return file;
}

std::FILE* open_file(const std::string& path, const char* mode, Links links) {
  return links == Links::Refuse ? open_no_follow(path, mode) : std::fopen(path.c_str(), mode);
}

}  // namespace

FileSink::FileSink(const std::string& path, const char* mode, Links links) : path_(path), links_(links) {
  open(mode);
}

void FileSink::open(const char* mode) {
  if (file_ != nullptr) std::fclose(file_);
  file_ = open_file(path_, mode, links_);
  if (file_ == nullptr) cannot_open(path_, errno);
}

void check_writable(const std::string& path, Links links) {
  std::error_code ec;
  const bool existed = std::filesystem::exists(std::filesystem::symlink_status(path, ec));
  std::FILE* file = open_file(path, "a", links);
  if (file == nullptr) cannot_open(path, errno);
  std::fclose(file);
  if (!existed) std::filesystem::remove(path, ec);
}

int cut_back(const std::string& path, std::uintmax_t length, Links links) {
  const int fd = open_retrying(path.c_str(), O_WRONLY | O_CLOEXEC | (links == Links::Refuse ? O_NOFOLLOW : 0));
  if (fd < 0) return errno;
  int rc = 0;
  do {
    rc = ::ftruncate(fd, static_cast<off_t>(length));
  } while (rc != 0 && errno == EINTR);
  const int err = rc != 0 ? errno : 0;
  ::close(fd);
  return err;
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
