#include "stop.hpp"

#include <signal.h>
#include <string.h>

#include <atomic>
#include <iterator>
#include <mutex>

namespace kalventro::ensemble {

namespace {

constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGUSR1};

// The one piece of state a signal handler can reach is a global: the signal that came, 0 while
// none has, and the child it is passed on to. Lock-free atomics are safe to use from the
// handler and from any thread.
std::atomic<int> stop_signal{0};
std::atomic<pid_t> child{0};
static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<pid_t>::is_always_lock_free);

// The mask before block_stop_signals, and whether each signal is caught (not ignored at start).
sigset_t mask_before;
bool caught[std::size(kStopSignals)] = {};
std::once_flag installed;

extern "C" void note_stop(int sig) {
  int none = 0;
  // The first signal is the one reported.
  stop_signal.compare_exchange_strong(none, sig);
  if (const pid_t pid = child.load(); pid > 0) kill(pid, sig);
}

sigset_t stop_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kStopSignals) sigaddset(&set, sig);
  return set;
}

}  // namespace

void catch_stop_signals() {
  std::call_once(installed, []() {
    struct sigaction act {};
    act.sa_handler = note_stop;
    // No stop signal interrupts the handler of another: the first one noted is the one kept.
    act.sa_mask = stop_set();
    // A blocking call interrupted by the signal goes on (the signal is looked at between steps).
    act.sa_flags = SA_RESTART;
    for (std::size_t k = 0; k < std::size(kStopSignals); ++k) {
      struct sigaction old {};
      sigaction(kStopSignals[k], nullptr, &old);
      caught[k] = old.sa_handler != SIG_IGN;
      if (caught[k]) sigaction(kStopSignals[k], &act, nullptr);
    }
  });
}

int stop_requested() { return stop_signal.load(std::memory_order_relaxed); }

void block_stop_signals() {
  const sigset_t set = stop_set();
  pthread_sigmask(SIG_BLOCK, &set, &mask_before);
}

void unblock_stop_signals() { pthread_sigmask(SIG_SETMASK, &mask_before, nullptr); }

void pass_stop_to(pid_t pid) { child.store(pid); }

void restore_stop_signals_in_child() {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (std::size_t k = 0; k < std::size(kStopSignals); ++k) {
    if (caught[k]) sigaction(kStopSignals[k], &dfl, nullptr);
  }
  pthread_sigmask(SIG_SETMASK, &mask_before, nullptr);
}

std::string signal_name(int signal) {
  const char* abbrev = sigabbrev_np(signal);
  return abbrev != nullptr ? std::string("SIG") + abbrev : "signal " + std::to_string(signal);
}

}  // namespace kalventro::ensemble
