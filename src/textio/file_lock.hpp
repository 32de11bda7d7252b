// An exclusive advisory lock on a file, held for as long as the object lives.
//
// The lock is flock(2)'s: the system releases it when the process ends however it ends (a
// kill, a crash, a batch job's time limit), so a stopped program never leaves a stale lock
// behind, and there is nothing to clean up by hand. The lock keeps out only the programs that
// ask for it; it does not stop anyone from writing the file.
#pragma once

#include <string>

#include "textio/sinks.hpp"

namespace kalventro {

class FileLock {
 public:
  enum class State {
    Held,         // this process holds the lock
    Busy,         // another process holds it
    Unsupported,  // the file system takes no locks (some network file systems): see reason()
    Unopened,     // the file could not be opened or created: see reason()
  };

  // Opens path for writing, creating it when it does not exist (empty), and takes the lock
  // without waiting. Opening writes nothing into an existing file. With Links::Refuse a link
  // in path's place is not opened (Unopened).
  explicit FileLock(const std::string& path, Links links = Links::Follow);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  State state() const { return state_; }
  // Why the file could not be opened or locked (the system's words).
  const std::string& reason() const { return reason_; }

  // With the lock held: whether this process created the file and it is still empty (nothing
  // was ever written to it). Then removes it, so that a run that wrote nothing leaves no file.
  void remove_if_unused();

  // With the lock held: replaces the file's contents with text (who holds the lock). A failure
  // is ignored: the lock holds whether or not its note could be written.
  void write_note(const std::string& text);
  // The file's contents (at most max_bytes), whatever its state: who holds the lock.
  std::string read_note(std::size_t max_bytes = 512) const;

 private:
  std::string path_;
  int fd_ = -1;
  bool created_ = false;
  State state_ = State::Unopened;
  std::string reason_;
};

}  // namespace kalventro
