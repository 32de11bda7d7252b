// Handing the clones of a study out: to local threads, or to MPI ranks one clone at a time.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "clones.hpp"
#include "files.hpp"
#include "study.hpp"

namespace kalventro::ensemble {

// A line per finished clone and an overall line with the estimated time left, on the console
// and appended to output/progress.txt; between them, at most every heartbeat_seconds, a
// heartbeat line with each running batch's simulated years. Safe to call from several threads.
// A progress file that cannot be opened or written throws WriteError naming it; the console is
// written unchecked here (the command checks it once at its end: its lines are all in the file
// as well). A clone of catalogued orbits ends its line with the designation its folder holds.
//
// The time left comes from the simulation's own pace once a heartbeat has told it (the clone-
// years simulated in this session over the wall-clock time, against the clone-years left: every
// clone not yet finished run to the total time, so that it is an upper estimate where clones
// are removed early); before that, from the clones finished so far.
class Progress {
 public:
  Progress(const std::filesystem::path& output, int total, int done_before, int to_run, double total_time,
           double heartbeat_seconds);
  void finished(const CloneResult& result, const std::string& where);
  // The running clones of one batch (`where`: "thread 1", "rank 2"); a line when the last one is
  // heartbeat_seconds old or more.
  void heartbeat(const std::string& where, const BatchState& state);
  // A line of its own in progress.txt (the console has it on standard error).
  void note(const std::string& line);

 private:
  // Seconds left at the simulation's pace, or a negative number while it is not known.
  double left_by_pace(double elapsed) const;
  double elapsed() const;

  std::mutex mutex_;
  std::filesystem::path output_;
  AppendLog log_;
  int total_;
  int done_;
  int to_run_;
  int finished_ = 0;
  double total_time_;
  double heartbeat_seconds_;
  double finished_years_ = 0.0;  // clone-years the clones finished in this session ran in it
  std::map<std::string, BatchState> batches_;  // each batch's last heartbeat
  std::chrono::steady_clock::time_point started_;
  std::chrono::steady_clock::time_point last_beat_;
};

// Runs the clones of todo on `jobs` threads of this process (no more than there are clones), each
// stepping `batch` clones together (dynamic: a thread takes the next clones as its own end).
// Where the system gives fewer threads (an address space too small for their stacks) the clones
// run on those it gives, the calling thread among them. Before any clone starts, started(n,
// wanted, why) is told how many threads run them, how many were wanted and, when fewer, why.
// checkpoints says when the running clones save their state; once its stop names a signal,
// every thread saves its clones and ends, and the result says how many were saved. Rethrows the
// first failure after the other threads stop.
ClonesStopped run_local(const Study& study, const std::vector<int>& todo, int jobs, int batch, Progress& progress,
                        const std::function<void(int, int, const std::string&)>& started,
                        const Checkpoints& checkpoints);

// MPI, rank 0: hands the clones of todo out to ranks 1..size-1 as they ask, and steps a batch of
// its own between answering them (every few thousand steps it looks for messages); returns
// once every worker has said it is leaving. When checkpoints.stop names a signal here, or a
// worker says it was stopped by one, rank 0 saves its own clones, hands out no more and tells
// every worker to stop too: the result then counts the clones saved on every rank.
ClonesStopped run_coordinator(const Study& study, const std::vector<int>& todo, int size, int batch,
                              Progress& progress, const Checkpoints& checkpoints);

// MPI, ranks 1..size-1: steps a batch of clones asked one by one from rank 0 as places free up,
// reporting each as it ends, until rank 0 answers 0 and the last one has ended, or until it is
// stopped (a signal here, or rank 0's word) and has saved its running clones; then it tells
// rank 0 it is leaving (and how many it saved) and waits for its leave.
void run_worker(const Study& study, int rank, int batch, const Checkpoints& checkpoints);

// "1:02:03"
std::string clock_text(double seconds);

}  // namespace kalventro::ensemble
