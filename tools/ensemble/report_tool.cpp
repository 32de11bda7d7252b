#include "report_tool.hpp"

#include "stop.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace kalventro::ensemble {

namespace {

// While the report tool runs, the stop signals (stop.hpp) are passed on to it rather than
// ending this command at once, which would leave the tool running on the study folder without
// the study's lock. Blocked from construction to child_started, so that one that comes while
// the tool is being started is delivered after its pid is known.
class ForwardSignals {
 public:
  ForwardSignals() {
    catch_stop_signals();
    block_stop_signals();
  }
  ForwardSignals(const ForwardSignals&) = delete;
  ForwardSignals& operator=(const ForwardSignals&) = delete;
  ~ForwardSignals() {
    pass_stop_to(0);
    if (!unblocked_) unblock_stop_signals();
  }

  // In the forked child, before exec: the handlers and the mask as they were.
  void in_child() { restore_stop_signals_in_child(); }

  void child_started(pid_t pid) {
    pass_stop_to(pid);
    unblocked_ = true;
    unblock_stop_signals();
    // One taken by another thread (the mask is this thread's) before the pid was known is
    // passed on now; a second one for the tool changes nothing.
    if (const int sig = stop_requested(); sig != 0) kill(pid, sig);
  }

  // Once the tool has ended: the signal that asked the command to stop, or 0.
  int finish() {
    pass_stop_to(0);
    return stop_requested();
  }

 private:
  bool unblocked_ = false;
};

[[noreturn]] void stopped_by(int sig) {
  throw Stopped("stopped by " + signal_name(sig) + " while the report tool ran; the tool was stopped too (run the "
                "same command again for the summary)", sig);
}

}  // namespace

std::string run_report_tool(const std::string& python, const std::string& report,
                            const std::vector<std::string>& arguments) {
  ToolResult result = run_report_tool_status(python, report, arguments);
  if (result.status != 0) {
    throw std::runtime_error("the report tool " + report + " failed (exit status " + std::to_string(result.status) +
                             ")");
  }
  return std::move(result.text);
}

ToolResult run_report_tool_status(const std::string& python, const std::string& report,
                                  const std::vector<std::string>& arguments) {
  std::vector<std::string> args = {python, report};
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  // Told to stop already: the tool is not started at all.
  if (const int sig = stop_requested(); sig != 0) stopped_by(sig);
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
  if (const int sig = forward.finish(); sig != 0) stopped_by(sig);
  if (!WIFEXITED(status)) throw std::runtime_error("the report tool " + report + " failed");
  return {std::move(text), WEXITSTATUS(status)};
}

}  // namespace kalventro::ensemble
