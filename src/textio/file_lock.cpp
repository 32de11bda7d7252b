// POSIX: open(2), flock(2), fstat(2). The program's only system calls outside the C++ library
// are here, in std_descriptors.cpp and in sinks.cpp.
#include "textio/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kalventro {

namespace {

// An open that EINTR does not stop.
int open_retrying(const char* path, int flags) {
  int fd = -1;
  do {
    fd = ::open(path, flags, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Whether the descriptor still names the file at path: a file removed (or replaced) between
// our open and our lock is not the one the next program will open.
bool still_at_path(int fd, const std::string& path) {
  struct stat held {}, named {};
  return ::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino;
}

// At most this many times a file removed under us is opened again before giving up.
constexpr int kOpenAttempts = 20;

}  // namespace

FileLock::FileLock(const std::string& path, Links links) : path_(path) {
  const int no_follow = links == Links::Refuse ? O_NOFOLLOW : 0;
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    // Created only by this open (O_EXCL), so that created_ is true exactly when the file is
    // ours; an existing file is opened as it is.
    // Not blocking: a named pipe in the file's place, with no reader, would hold the open
    // for ever (it fails with ENXIO instead).
    created_ = true;
    fd_ = open_retrying(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0 && errno == EEXIST) {
      created_ = false;
      // O_CREAT | O_EXCL never follows a link; this open does unless told not to.
      fd_ = open_retrying(path_.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK | no_follow);
      if (fd_ < 0 && errno == ENOENT) continue;  // removed in between: try again
    }
    if (fd_ < 0) {
      reason_ = errno == ELOOP && no_follow != 0 ? "it is a symbolic link, and no lock is taken through one"
                                                   : std::strerror(errno);
      state_ = State::Unopened;
      return;
    }
    int rc = 0;
    do {
      rc = ::flock(fd_, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
      const int err = errno;
      if (err == EWOULDBLOCK) {
        state_ = State::Busy;
      } else {
        // ENOLCK, EOPNOTSUPP, ENOSYS, EINVAL...: no locks on this file system.
        state_ = State::Unsupported;
        reason_ = std::strerror(err);
      }
      return;
    }
    if (still_at_path(fd_, path_)) {
      state_ = State::Held;
      return;
    }
    // The holder before us removed the file (it wrote nothing to it): lock the new one.
    ::close(fd_);
    fd_ = -1;
  }
  state_ = State::Unopened;
  reason_ = "the file keeps being removed";
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);  // releases the lock
}

void FileLock::remove_if_unused() {
  struct stat st {};
  if (state_ != State::Held || !created_ || ::fstat(fd_, &st) != 0 || st.st_size != 0) return;
  // Removed while still locked: a program waiting to lock it finds it gone (still_at_path) and
  // opens the path afresh.
  ::unlink(path_.c_str());
}

void FileLock::write_note(const std::string& text) {
  if (state_ != State::Held) return;
  if (::ftruncate(fd_, 0) != 0) return;
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::pwrite(fd_, text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

std::string FileLock::read_note(std::size_t max_bytes) const {
  // The descriptor is write-only: read through a fresh one.
  // Never through a link: what another file holds is no note of ours.
  const int fd = open_retrying(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return "";
  std::string text(max_bytes, '\0');
  ssize_t n = 0;
  do {
    n = ::pread(fd, text.data(), max_bytes, 0);
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return text;
}

}  // namespace kalventro
