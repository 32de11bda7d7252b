#include "stop.hpp"

#include <signal.h>
#include <string.h>

#include <atomic>
#include <iterator>

namespace kalventro::ensemble {

namespace {

constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGUSR1};

// The one piece of state a signal handler can reach is a global: the signal that came, 0 while
// none has. A lock-free atomic is safe to store from the handler and to read from any thread.
std::atomic<int> stop_requested{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void note_stop(int sig) {
  int none = 0;
  // The first signal is the one reported.
  stop_requested.compare_exchange_strong(none, sig);
}

}  // namespace

StopSignals::StopSignals() {
  stop_requested = 0;
  struct sigaction act {};
  act.sa_handler = note_stop;
  sigemptyset(&act.sa_mask);
  // A blocking call interrupted by the signal goes on (the signal is looked at between steps).
  act.sa_flags = SA_RESTART;
  for (std::size_t k = 0; k < std::size(kStopSignals); ++k) {
    sigaction(kStopSignals[k], nullptr, &old_[k]);
    if (old_[k].sa_handler != SIG_IGN) sigaction(kStopSignals[k], &act, nullptr);
  }
}

StopSignals::~StopSignals() {
  for (std::size_t k = 0; k < std::size(kStopSignals); ++k) sigaction(kStopSignals[k], &old_[k], nullptr);
}

int StopSignals::requested() { return stop_requested.load(std::memory_order_relaxed); }

std::string signal_name(int signal) {
  const char* abbrev = sigabbrev_np(signal);
  return abbrev != nullptr ? std::string("SIG") + abbrev : "signal " + std::to_string(signal);
}

}  // namespace kalventro::ensemble
