// Runs the real kalventro binary in a fresh temporary folder with typed answers on its
// standard input, and reads back what it printed and wrote.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.hpp"

namespace kalventro::testing {

struct RunResult {
  int status = -1;   // exit status, or -1 when the program did not exit normally
  std::string out;   // standard output
  std::string err;   // standard error
};

// Which of the standard descriptors the program starts with closed (`<&-`, `>&-`, `2>&-`).
struct ClosedDescriptors {
  bool in = false;
  bool out = false;
  bool err = false;
};

namespace detail {

// Runs the program in dir, behind the command prefix (empty, or a timeout), with input on its
// standard input (or the file input_from, when named) and the command-line words args (each
// quoted, none by default); a descriptor named in closed is closed instead (and reads back
// empty).
inline RunResult run_in(const std::filesystem::path& dir, const std::string& input,
                        const std::string& prefix, ClosedDescriptors closed = {},
                        const std::string& input_from = "", const std::vector<std::string>& args = {}) {
  const auto io = dir.parent_path() / (dir.filename().string() + ".io");
  std::filesystem::create_directories(io);
  {
    std::ofstream(io / "stdin") << input;
  }
  std::string words;
  for (const std::string& arg : args) words += " '" + arg + "'";
  const std::string cmd =
      "cd '" + dir.string() + "' && " + prefix + "'" + KALVENTRO_BINARY + "'" + words +
      (closed.in ? " <&-" : " < '" + (input_from.empty() ? (io / "stdin").string() : input_from) + "'") +
      (closed.out ? " >&-" : " > '" + (io / "stdout").string() + "'") +
      (closed.err ? " 2>&-" : " 2> '" + (io / "stderr").string() + "'");
  const int raw = std::system(cmd.c_str());
  RunResult result;
  result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  result.out = read_file(io / "stdout");
  result.err = read_file(io / "stderr");
  std::filesystem::remove_all(io);
  return result;
}

}  // namespace detail

// Runs the program in dir with input on its standard input.
inline RunResult run_kalventro(const std::filesystem::path& dir, const std::string& input) {
  return detail::run_in(dir, input, "");
}

// Like run_kalventro, stopped after seconds, with the command-line words args.
inline RunResult run_kalventro_with(const std::filesystem::path& dir, const std::string& input,
                                    const std::vector<std::string>& args, int seconds) {
  return detail::run_in(dir, input, "timeout " + std::to_string(seconds) + " ", {}, "", args);
}

// Exit status of a run stopped by run_kalventro_within's time limit (that of timeout(1)).
inline constexpr int kTimedOut = 124;

// Like run_kalventro, but the program is stopped after seconds: a hang gives the status
// kTimedOut instead of a stuck test. A program killed by a signal gives 128 + the signal.
inline RunResult run_kalventro_within(const std::filesystem::path& dir, const std::string& input,
                                      int seconds) {
  return detail::run_in(dir, input, "timeout " + std::to_string(seconds) + " ");
}

// Like run_kalventro_within, with the file input_from (a device such as /dev/zero) as its
// standard input.
inline RunResult run_kalventro_reading(const std::filesystem::path& dir, const std::string& input_from,
                                       int seconds) {
  return detail::run_in(dir, "", "timeout " + std::to_string(seconds) + " ", {}, input_from);
}

// Like run_kalventro_within, on a file system that takes no locks: flock() fails with ENOLCK.
// (AddressSanitizer wants its runtime first among the libraries loaded; the preloaded one is
// let go first.)
inline RunResult run_kalventro_without_locks(const std::filesystem::path& dir, const std::string& input,
                                             int seconds) {
  return detail::run_in(dir, input,
                        std::string("LD_PRELOAD='") + KALVENTRO_NO_LOCKS +
                            "' ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0\" "
                            "timeout " + std::to_string(seconds) + " ");
}

// Like run_kalventro_within, with some of the standard descriptors closed.
inline RunResult run_kalventro_closed(const std::filesystem::path& dir, const std::string& input,
                                      ClosedDescriptors closed, int seconds) {
  return detail::run_in(dir, input, "timeout " + std::to_string(seconds) + " ", closed);
}

// The program started in the background in dir, with input on its standard input and its
// output in dir.io/stdout and dir.io/stderr, for tests that act on a run in progress. The
// process is killed when the object goes, if the test has not waited for it.
class RunningKalventro {
 public:
  // Its own output folder, apart from that of a run_kalventro in the same dir meanwhile.
  RunningKalventro(const std::filesystem::path& dir, const std::string& input)
      : io_(dir.parent_path() / (dir.filename().string() + ".background-io")) {
    std::filesystem::create_directories(io_);
    {
      std::ofstream(io_ / "stdin") << input;
    }
    const std::string in = (io_ / "stdin").string();
    const std::string out = (io_ / "stdout").string();
    const std::string err = (io_ / "stderr").string();
    pid_ = ::fork();
    if (pid_ == 0) {
      // Child: only async-signal-safe calls from here to exec.
      const int fin = ::open(in.c_str(), O_RDONLY);
      const int fout = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int ferr = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fin < 0 || fout < 0 || ferr < 0 || ::chdir(dir.c_str()) != 0) ::_exit(127);
      ::dup2(fin, 0);
      ::dup2(fout, 1);
      ::dup2(ferr, 2);
      ::execl(KALVENTRO_BINARY, KALVENTRO_BINARY, static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~RunningKalventro() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    std::filesystem::remove_all(io_, ec);
  }
  RunningKalventro(const RunningKalventro&) = delete;
  RunningKalventro& operator=(const RunningKalventro&) = delete;

  bool started() const { return pid_ > 0; }
  void kill(int sig) const { ::kill(pid_, sig); }

  // Waits for the program to end, at most seconds; false if it is still running then.
  // raw_status() then holds its wait status.
  bool wait(double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
      const pid_t r = ::waitpid(pid_, &raw_, WNOHANG);
      if (r == pid_) {
        reaped_ = true;
        return true;
      }
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  int raw_status() const { return raw_; }
  bool running() {
    if (reaped_) return false;
    return !wait(0.0);
  }
  std::string out() const { return read_file(io_ / "stdout"); }
  std::string err() const { return read_file(io_ / "stderr"); }

 private:
  std::filesystem::path io_;
  pid_t pid_ = -1;
  int raw_ = 0;
  bool reaped_ = false;
};

}  // namespace kalventro::testing
