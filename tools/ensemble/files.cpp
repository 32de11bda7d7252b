#include "files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <cerrno>
#include <cstring>

#include "textio/errors.hpp"

namespace kalventro::ensemble {

namespace {

constexpr const char* kLinkRefused = "it is a symbolic link, and a study writes nothing through one (whatever it "
                                     "points to is left alone): remove the link";

std::string reason(int err) { return err == ELOOP ? kLinkRefused : std::strerror(err); }

[[noreturn]] void fail(const std::filesystem::path& path, int err) {
  throw WriteError("cannot write " + path.string() + ": " + reason(err));
}

bool is_link(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

void refuse_link(const std::filesystem::path& path, std::string_view what) {
  if (is_link(path)) {
    throw WriteError(path.string() + " is a symbolic link where the study keeps its " + std::string(what) +
                     ", and a study writes nothing through one (whatever it points to is left alone): remove "
                     "the link, or give another output folder");
  }
}

std::uint32_t checksum(std::string_view bytes) {
  uLong crc = crc32(0L, Z_NULL, 0);
  // zlib takes at most a uInt of bytes at a time.
  while (!bytes.empty()) {
    const std::size_t n = std::min<std::size_t>(bytes.size(), 1u << 30);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(n));
    bytes.remove_prefix(n);
  }
  return static_cast<std::uint32_t>(crc);
}

void write_whole_file(const std::filesystem::path& path, std::string_view text, InFolder folder) {
  const std::filesystem::path tmp = path.string() + ".tmp";
  const std::string name = path.filename().string();
  const std::string tmp_name = name + ".tmp";
  // Everything is done in the folder opened once, by its descriptor: the folder cannot be
  // swapped for a link to another one between the checks and the writes. A folder the study
  // made is refused as a link; the one the user named may be one.
  const std::filesystem::path parent = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  const int dir = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (folder == InFolder::Made ? O_NOFOLLOW : 0));
  if (dir < 0) {
    const int err = errno;
    if (folder == InFolder::Made && is_link(parent)) refuse_link(parent, "clone folder");
    fail(path, err);
  }
  const auto leave = [&](const std::filesystem::path& shown, int err) {
    ::close(dir);
    fail(shown, err);
  };
  // The final name is replaced by the rename, which never follows a link; a link there is
  // refused all the same, as a sign that someone has been at the folder.
  struct stat found {};
  if (::fstatat(dir, name.c_str(), &found, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(found.st_mode)) leave(path, ELOOP);
  // A temporary left by a command that was killed is removed (a link there would be followed
  // by a plain open: it is refused), and the file is created afresh: O_EXCL fails on any name
  // that exists, a link included, so nothing but a new file is ever written.
  if (::fstatat(dir, tmp_name.c_str(), &found, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(found.st_mode)) leave(tmp, ELOOP);
    if (!S_ISREG(found.st_mode)) {
      ::close(dir);
      throw WriteError("cannot write " + path.string() + ": " + tmp.string() + " is not a file");
    }
    if (::unlinkat(dir, tmp_name.c_str(), 0) != 0) leave(tmp, errno);
  }
  const int fd = ::openat(dir, tmp_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) leave(errno == EEXIST ? tmp : path, errno);
  const auto give_up = [&](int err) {
    ::close(fd);
    ::unlinkat(dir, tmp_name.c_str(), 0);
    leave(path, err);
  };
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) give_up(n < 0 ? errno : ENOSPC);
    done += static_cast<std::size_t>(n);
  }
  // On the disk before the rename: after a crash the file is the old one or the new one whole.
  if (::fsync(fd) != 0) give_up(errno);
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlinkat(dir, tmp_name.c_str(), 0);
    leave(path, err);
  }
  if (::renameat(dir, tmp_name.c_str(), dir, name.c_str()) != 0) {
    const int err = errno;
    ::unlinkat(dir, tmp_name.c_str(), 0);
    leave(path, err);
  }
  ::close(dir);
}

AppendLog::AppendLog(const std::filesystem::path& path) : path_(path) {
  int fd = -1;
  do {
    fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) fail(path_, errno);
  file_ = ::fdopen(fd, "a");
  if (file_ == nullptr) {
    const int err = errno;
    ::close(fd);
    fail(path_, err);
  }
}

AppendLog::~AppendLog() {
  if (file_ != nullptr) std::fclose(file_);  // every append was flushed and checked already
}

void AppendLog::append(std::string_view text) {
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), file_) != text.size() || std::fflush(file_) != 0) {
    fail(path_, errno != 0 ? errno : EIO);
  }
}

void FileStream::open(const std::filesystem::path& path, std::ios::openmode mode) {
  close();
  const bool append = (mode & std::ios::app) != 0;
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    error_ = reason(errno);
    setstate(std::ios::failbit);
    return;
  }
  error_.clear();
  // The buffer owns the descriptor from here: its close closes it.
  buf_ = std::make_unique<__gnu_cxx::stdio_filebuf<char>>(fd, std::ios::out | (append ? std::ios::app : std::ios::trunc));
  rdbuf(buf_.get());  // and a good state
}

void FileStream::close() {
  if (!buf_ || !buf_->is_open()) return;
  if (buf_->close() == nullptr) setstate(std::ios::failbit);
}

std::string read_small_file(const std::filesystem::path& path, bool& ok) {
  std::ifstream in(path, std::ios::binary);
  std::string text(64 * 1024 + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  ok = static_cast<bool>(in) || in.eof();
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

}  // namespace kalventro::ensemble
