#include "summary.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <stdexcept>

#include "files.hpp"

namespace kalventro::ensemble {

namespace {

// The signal that asks the command to stop, and the report tool's process while it runs.
volatile sig_atomic_t stop_signal = 0;
volatile sig_atomic_t report_pid = 0;

extern "C" void pass_on(int sig) {
  stop_signal = sig;
  if (report_pid > 0) kill(static_cast<pid_t>(report_pid), sig);
}

// While the report tool runs, SIGTERM, SIGINT and SIGHUP are passed on to it rather than
// ending this command at once, which would leave the tool running on the study folder without
// the study's lock. Blocked from construction to child_started, so that one that comes while
// the tool is being started is delivered after its pid is known. A signal ignored when the
// command started (nohup) stays ignored.
class ForwardSignals {
 public:
  ForwardSignals() {
    stop_signal = 0;
    report_pid = 0;
    sigemptyset(&set_);
    for (int sig : kSignals) sigaddset(&set_, sig);
    pthread_sigmask(SIG_BLOCK, &set_, &old_mask_);
    struct sigaction act {};
    act.sa_handler = pass_on;
    sigemptyset(&act.sa_mask);
    for (std::size_t k = 0; k < std::size(kSignals); ++k) {
      sigaction(kSignals[k], nullptr, &old_[k]);
      if (old_[k].sa_handler != SIG_IGN) sigaction(kSignals[k], &act, nullptr);
    }
  }
  ForwardSignals(const ForwardSignals&) = delete;
  ForwardSignals& operator=(const ForwardSignals&) = delete;
  ~ForwardSignals() { restore(); }

  // In the forked child, before exec: the handlers and the mask as they were.
  void in_child() { restore(); }

  void child_started(pid_t pid) {
    report_pid = pid;
    pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
  }

  // Once the tool has ended: the handlers as they were; the signal that came meanwhile, or 0.
  int finish() {
    report_pid = 0;
    restore();
    return stop_signal;
  }

 private:
  static constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

  void restore() {
    if (restored_) return;
    restored_ = true;
    pthread_sigmask(SIG_BLOCK, &set_, nullptr);
    for (std::size_t k = 0; k < std::size(kSignals); ++k) sigaction(kSignals[k], &old_[k], nullptr);
    pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
  }

  sigset_t set_{}, old_mask_{};
  struct sigaction old_[3] {};
  bool restored_ = false;
};

}  // namespace

std::string run_report_tool(const std::string& python, const std::string& report,
                            const std::vector<std::string>& arguments) {
  std::vector<std::string> args = {python, report};
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("cannot start the report tool: no pipe");
  ForwardSignals forward;  // from before the fork: no signal is lost between fork and handler
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("cannot start the report tool: fork failed");
  if (pid == 0) {
    forward.in_child();
    // Should this command die without a word (SIGKILL), the tool is told to stop too.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(1);
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    execv(argv[0], argv.data());
    std::fprintf(stderr, "kalventro-ensemble: cannot run %s\n", argv[0]);
    _exit(127);
  }
  forward.child_started(pid);
  close(fds[1]);
  std::string text;
  char buf[65536];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    text.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (const int sig = forward.finish(); sig != 0) {
    throw Stopped(std::string("stopped by SIG") + sigabbrev_np(sig) + " while the report tool ran; the tool was "
                  "stopped too (run the same command again for the summary)", sig);
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("the report tool " + report + " failed" +
                             (WIFEXITED(status) ? " (exit status " + std::to_string(WEXITSTATUS(status)) + ")" : ""));
  }
  return text;
}

std::string run_summary(const std::string& python, const std::string& report, const std::filesystem::path& output) {
  const std::filesystem::path out = output / "report";
  // The report's files go into the study's own folder, never where a link there leads.
  refuse_link(out, "report folder");
  std::error_code made;
  std::filesystem::create_directories(out, made);
  if (made) throw std::runtime_error("cannot make the folder " + out.string() + ": " + made.message());
  // A folder whose name starts with '-' would be taken for an option: it comes after --.
  return run_report_tool(python, report,
                         {"--summary", "--json-file=" + (out / "report.json").string(), "--tables=" + out.string(), "--",
                          output.string()});
}

}  // namespace kalventro::ensemble
