// SIGTERM, SIGINT, SIGHUP and SIGUSR1 stop the command: while clones run they stop where they
// are and save their state, instead of the process dying with a batch of unfinished clones;
// while the report tool runs the tool is told the same.
//
// A batch system's time limit sends SIGTERM (Slurm, then SIGKILL after its KillWait, 30 s by
// default), and can send a chosen signal earlier (sbatch --signal=USR1@300); Ctrl-C sends
// SIGINT, and a terminal that closes (an ssh session cut) sends SIGHUP. Every clone of a batch
// ends at once with its process, so without this a job cut by its limit would keep nothing of
// the clones it was stepping.
#pragma once

#include <sys/types.h>

#include <string>

namespace kalventro::ensemble {

// One policy for the whole command: from the first call to the end of the process the four
// signals are caught, and the handler only notes which came (the stepping threads look between
// steps) and passes it on to the report tool while one runs. It is never undone: a signal that
// comes after the checkpoints were saved, or a storm of them, must not end the process by the
// signal. Signals ignored when the command started (nohup) stay ignored. Calls after the first
// change nothing.
void catch_stop_signals();

// The signal that asked the command to stop, 0 while none has: safe from any thread, and cheap
// enough to ask between steps.
int stop_requested();

// The four signals blocked (block) or the mask as it was before (unblock), in the calling thread.
// A child is started between the two, so that a signal that comes meanwhile is delivered once
// pass_stop_to knows the child.
void block_stop_signals();
void unblock_stop_signals();

// From now on the stop signals are passed on to the process pid as well; 0: to none.
void pass_stop_to(pid_t pid);

// In a child about to exec another program: the caught signals back to their default, the mask
// as it was, so that the program takes its own signals.
void restore_stop_signals_in_child();

// "SIGTERM"
std::string signal_name(int signal);

}  // namespace kalventro::ensemble
