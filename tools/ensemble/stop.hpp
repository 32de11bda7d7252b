// SIGTERM, SIGINT and SIGUSR1 while clones run: the clones stop where they are and save their
// state, instead of the process dying with a batch of unfinished clones.
//
// A batch system's time limit sends SIGTERM (Slurm, then SIGKILL after its KillWait, 30 s by
// default), and can send a chosen signal earlier (sbatch --signal=USR1@300); Ctrl-C sends
// SIGINT. Every clone of a batch ends at once with its process, so without this a job cut by
// its limit would keep nothing of the clones it was stepping.
#pragma once

#include <csignal>
#include <string>

namespace kalventro::ensemble {

// While one lives, the three signals are caught: the handler only notes which came (the
// stepping threads look between steps). Signals ignored when the command started (nohup)
// stay ignored. The handlers as they were come back when it goes.
class StopSignals {
 public:
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // The signal that asked the clones to stop, 0 while none has: safe from any thread, and
  // cheap enough to ask between steps.
  static int requested();

 private:
  struct sigaction old_[3] {};
};

// "SIGTERM"
std::string signal_name(int signal);

}  // namespace kalventro::ensemble
