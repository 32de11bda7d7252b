#include "schedule.hpp"

#include <mpi.h>
#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <fstream>
#include <iostream>
#include <thread>
#include <chrono>

namespace kalventro::ensemble {

namespace {

constexpr int kTagRequest = 1;  // worker -> rank 0: one more clone, please
constexpr int kTagAssign = 2;   // rank 0 -> worker: the next clone, 0 when none is left
constexpr int kTagReport = 3;   // worker -> rank 0: a clone it has finished
constexpr int kTagStop = 4;     // rank 0 -> worker: save your clones and stop
constexpr int kTagLeaving = 5;  // worker -> rank 0: its last word (the signal that stopped it, clones saved)
constexpr int kTagLeave = 6;    // rank 0 -> worker: the answer to it, after which nothing comes
constexpr int kTagHeartbeat = 7;  // worker -> rank 0: its batch's running clones (BatchState)

// A finished clone on the wire: number, outcome, end time (yr), wall seconds, the time this
// session took it up at (yr).
using Report = std::array<double, 5>;

Report encode(const CloneResult& r) {
  return {static_cast<double>(r.number), static_cast<double>(static_cast<int>(r.outcome)), r.end, r.wall, r.start};
}

// A batch's heartbeat on the wire: running clones, their simulated years, their mean time.
using Beat = std::array<double, 3>;

CloneResult decode(const Report& m) {
  CloneResult r;
  r.number = static_cast<int>(m[0]);
  r.outcome = static_cast<Outcome>(static_cast<int>(m[1]));
  r.end = m[2];
  r.wall = m[3];
  r.start = m[4];
  return r;
}

}  // namespace

std::string clock_text(double seconds) {
  const long s = std::lround(std::max(seconds, 0.0));
  char buf[32];
  std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  return buf;
}

Progress::Progress(const std::filesystem::path& output, int total, int done_before, int to_run, double total_time,
                   double heartbeat_seconds)
    : output_(output),
      log_(output / "progress.txt"),
      total_(total),
      done_(done_before),
      to_run_(to_run),
      total_time_(total_time),
      heartbeat_seconds_(heartbeat_seconds),
      started_(std::chrono::steady_clock::now()),
      last_beat_(started_) {}

double Progress::elapsed() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
}

double Progress::left_by_pace(double elapsed) const {
  if (batches_.empty() || elapsed <= 0.0) return -1.0;
  double years = finished_years_, running_left = 0.0;
  int running = 0;
  for (const auto& [where, b] : batches_) {
    years += b.years;
    running += b.running;
    running_left += b.running * std::max(0.0, total_time_ - b.mean_time);
  }
  if (years <= 0.0) return -1.0;
  const int waiting = std::max(0, to_run_ - finished_ - running);
  return (waiting * total_time_ + running_left) / (years / elapsed);
}

void Progress::finished(const CloneResult& r, const std::string& where) {
  const std::lock_guard<std::mutex> lock(mutex_);
  ++done_;
  ++finished_;
  finished_years_ += std::max(0.0, r.end - r.start);
  const double elapsed = this->elapsed();
  // At the simulation's pace once a heartbeat has told it; until then, at the pace clones have
  // finished in this session, whatever the number of workers.
  double left = left_by_pace(elapsed);
  if (left < 0.0) left = elapsed / finished_ * (to_run_ - finished_);
  char line[256], overall[256];
  std::snprintf(line, sizeof line, "clone %05d  %-8s  t = %12.2f yr  %8.1f s  (%s)", r.number,
                std::string(outcome_name(r.outcome)).c_str(), r.end, r.wall, where.c_str());
  std::string named = line;
  if (std::ifstream in(output_ / clone_folder(r.number) / "designation.txt"); in) {
    std::string designation;
    if (std::getline(in, designation) && !designation.empty()) named += "  " + designation;
  }
  std::snprintf(overall, sizeof overall, "  %d of %d done (%.0f %%), elapsed %s, about %s left", done_, total_,
                100.0 * done_ / total_, clock_text(elapsed).c_str(), clock_text(left).c_str());
  std::cout << named << "\n" << overall << std::endl;
  log_.append(named + "\n" + overall + "\n");
}

void Progress::heartbeat(const std::string& where, const BatchState& state) {
  const std::lock_guard<std::mutex> lock(mutex_);
  batches_[where] = state;
  const auto now = std::chrono::steady_clock::now();
  if (std::chrono::duration<double>(now - last_beat_).count() < 0.999 * heartbeat_seconds_) return;
  last_beat_ = now;
  // Every batch's last word, the fullest first lines of a long list left to the file's reader.
  constexpr std::size_t kShown = 8;
  std::string batches;
  std::size_t k = 0;
  double years = finished_years_;
  for (const auto& [name, b] : batches_) {
    years += b.years;
    if (k++ < kShown) {
      char part[160];
      std::snprintf(part, sizeof part, "%s%s: %d %s at %.0f yr", k > 1 ? ", " : "", name.c_str(), b.running,
                    b.running == 1 ? "clone" : "clones", b.mean_time);
      batches += part;
    }
  }
  if (batches_.size() > kShown) batches += ", and " + std::to_string(batches_.size() - kShown) + " more";
  const double elapsed = this->elapsed();
  const double left = left_by_pace(elapsed);
  char overall[200];
  std::snprintf(overall, sizeof overall, " (their mean time, of %s yr); %.4g clone-yr simulated in %s (%.3g clone-yr/s), "
                "about %s left", exact(total_time_).c_str(), years, clock_text(elapsed).c_str(),
                elapsed > 0.0 ? years / elapsed : 0.0, left < 0.0 ? "?" : clock_text(left).c_str());
  const std::string text = "  running: " + batches + overall;
  std::cout << text << std::endl;
  log_.append(text + "\n");
}

void Progress::note(const std::string& line) {
  const std::lock_guard<std::mutex> lock(mutex_);
  log_.append(line + "\n");
}

ClonesStopped run_local(const Study& study, const std::vector<int>& todo, int jobs, int batch, Progress& progress,
                        const std::function<void(int, int, const std::string&)>& started,
                        const Checkpoints& checkpoints) {
  std::mutex mutex;
  std::size_t next = 0;
  std::exception_ptr failure;
  ClonesStopped stopped;  // the threads' stops added up
  // The threads wait at the gate until every one that can be started is, and the command has
  // said how many there are.
  std::condition_variable gate;
  bool open = false;
  // The next clone of the shared list, 0 when there is none left or a thread has failed.
  const auto take = [&]() {
    const std::lock_guard<std::mutex> lock(mutex);
    if (failure || next >= todo.size()) return 0;
    return todo[next++];
  };
  const auto fail = [&](std::exception_ptr err) {
    const std::lock_guard<std::mutex> lock(mutex);
    if (!failure) failure = err;
  };
  const auto work = [&](int thread) {
    {
      std::unique_lock<std::mutex> lock(mutex);
      gate.wait(lock, [&open] { return open; });
    }
    try {
      const std::string where = "thread " + std::to_string(thread);
      Checkpoints own = checkpoints;
      own.heartbeat = [&progress, where](const BatchState& state) { progress.heartbeat(where, state); };
      const ClonesStopped mine = run_clones(
          study, study.output, batch, take, [&](const CloneResult& r) { progress.finished(r, where); }, {}, 4096,
          own);
      const std::lock_guard<std::mutex> lock(mutex);
      if (mine.stopped) {
        stopped.stopped = true;
        stopped.signal = mine.signal;
        stopped.saved += mine.saved;
      }
    } catch (...) {
      fail(std::current_exception());
    }
  };
  const int wanted = std::max(1, std::min<int>(jobs, static_cast<int>(todo.size())));
  // A worker is a thread and room for the memory its clones take. Each thread takes its stack
  // (8 MiB) and the C library gives it an arena of 64 MiB of address space for its memory:
  // under a limit on the address space (ulimit -v) only so many fit. Workers are started while
  // both fit: the room is held as each starts, and given back before any clone runs.
  constexpr std::size_t kWorkerRoom = std::size_t{64} << 20;
  std::vector<void*> rooms;
  rooms.reserve(static_cast<std::size_t>(wanted));
  const auto hold_room = [&rooms]() {
    void* room = ::mmap(nullptr, kWorkerRoom, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (room == MAP_FAILED) return false;
    rooms.push_back(room);
    return true;
  };
  // The calling thread is the first worker; its memory comes from the process's own heap.
  std::vector<std::thread> threads;
  std::string why;
  try {
    threads.reserve(static_cast<std::size_t>(wanted));
    for (int t = 1; t < wanted; ++t) {
      if (!hold_room()) {
        why = "no room for the memory of another";
        break;
      }
      threads.emplace_back(work, t);
    }
  } catch (const std::exception& err) {
    why = err.what();
  }
  for (void* room : rooms) ::munmap(room, kWorkerRoom);
  try {
    started(static_cast<int>(threads.size()) + 1, wanted, why);
  } catch (...) {
    fail(std::current_exception());
  }
  {
    const std::lock_guard<std::mutex> lock(mutex);
    open = true;
  }
  gate.notify_all();
  work(0);
  for (auto& t : threads) t.join();
  if (failure) std::rethrow_exception(failure);
  return stopped;
}

ClonesStopped run_coordinator(const Study& study, const std::vector<int>& todo, int size, int batch,
                              Progress& progress, const Checkpoints& checkpoints) {
  std::deque<int> queue(todo.begin(), todo.end());
  std::vector<char> left(static_cast<std::size_t>(size), 0);  // [rank] it has said it is leaving
  std::vector<char> told(static_cast<std::size_t>(size), 0);  // [rank] it was told to stop
  int leaving = 0;                                             // workers that have said so
  ClonesStopped result;      // the study's stop: the signal, and every rank's clones saved
  int workers_signal = 0;    // the signal that stopped a worker, which stops the study too

  // The study stops on a signal of its own or one a worker got: the job is being ended.
  const auto stop_signal = [&]() {
    const int own = checkpoints.stop ? checkpoints.stop() : 0;
    return own != 0 ? own : workers_signal;
  };
  // Every worker still at work is told to stop, once.
  const auto tell_workers = [&]() {
    for (int r = 1; r < size; ++r) {
      if (left[r] || told[r]) continue;
      int none = 0;
      MPI_Send(&none, 1, MPI_INT, r, kTagStop, MPI_COMM_WORLD);
      told[r] = 1;
    }
  };

  // Answers one message; with block, waits for one, otherwise only when one is waiting.
  const auto serve = [&](bool block) {
    int waiting = 0;
    MPI_Status status;
    if (block) {
      MPI_Probe(MPI_ANY_SOURCE, MPI_ANY_TAG, MPI_COMM_WORLD, &status);
      waiting = 1;
    } else {
      MPI_Iprobe(MPI_ANY_SOURCE, MPI_ANY_TAG, MPI_COMM_WORLD, &waiting, &status);
    }
    if (!waiting) return false;
    const int from = status.MPI_SOURCE;
    if (status.MPI_TAG == kTagReport) {
      Report msg{};
      MPI_Recv(msg.data(), static_cast<int>(msg.size()), MPI_DOUBLE, from, kTagReport, MPI_COMM_WORLD,
               MPI_STATUS_IGNORE);
      progress.finished(decode(msg), "rank " + std::to_string(from));
      return true;
    }
    if (status.MPI_TAG == kTagHeartbeat) {
      Beat beat{};
      MPI_Recv(beat.data(), static_cast<int>(beat.size()), MPI_DOUBLE, from, kTagHeartbeat, MPI_COMM_WORLD,
               MPI_STATUS_IGNORE);
      progress.heartbeat("rank " + std::to_string(from), {static_cast<int>(beat[0]), beat[1], beat[2]});
      return true;
    }
    if (status.MPI_TAG == kTagLeaving) {
      std::array<int, 2> last{};  // the signal that stopped it (0: none), clones saved
      MPI_Recv(last.data(), 2, MPI_INT, from, kTagLeaving, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
      result.saved += last[1];
      if (last[0] != 0 && workers_signal == 0) workers_signal = last[0];
      left[from] = 1;
      ++leaving;
      // Its reports came before this, in order; a stop sent to it came before the answer.
      int none = 0;
      MPI_Send(&none, 1, MPI_INT, from, kTagLeave, MPI_COMM_WORLD);
      return true;
    }
    int ignored = 0;
    MPI_Recv(&ignored, 1, MPI_INT, from, kTagRequest, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    int next = 0;
    if (!queue.empty() && stop_signal() == 0) {
      next = queue.front();
      queue.pop_front();
    }
    MPI_Send(&next, 1, MPI_INT, from, kTagAssign, MPI_COMM_WORLD);
    return true;
  };
  const auto serve_all = [&serve] {
    while (serve(false)) {
    }
  };

  // Rank 0 runs clones too, answering the others between its steps.
  Checkpoints own = checkpoints;
  own.stop = stop_signal;
  own.heartbeat = [&progress](const BatchState& state) { progress.heartbeat("rank 0", state); };
  const ClonesStopped mine = run_clones(
      study, study.output, batch,
      [&]() {
        serve_all();
        if (queue.empty()) return 0;
        const int number = queue.front();
        queue.pop_front();
        return number;
      },
      [&](const CloneResult& r) { progress.finished(r, "rank 0"); },
      serve_all, 4096, own);
  result.saved += mine.saved;
  // Then it waits for every worker's last word, telling them to stop as soon as the study is
  // stopped: a signal that comes now still reaches the workers' clones. A signal here is looked
  // for between messages, so the wait polls.
  while (leaving < size - 1) {
    if (stop_signal() != 0) tell_workers();
    if (!serve(false)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  result.signal = stop_signal();
  result.stopped = result.signal != 0;
  return result;
}

void run_worker(const Study& study, int rank, int batch, const Checkpoints& checkpoints) {
  bool told_to_stop = false;
  // Rank 0's word to stop is looked for at most every 0.2 s of the batch's polls, so that a
  // batch of quick steps does not spend its time asking.
  using Clock = std::chrono::steady_clock;
  Clock::time_point next_look = Clock::now();
  const auto look_for_stop = [&]() {
    if (told_to_stop || Clock::now() < next_look) return;
    next_look = Clock::now() + std::chrono::milliseconds(200);
    int waiting = 0;
    MPI_Iprobe(0, kTagStop, MPI_COMM_WORLD, &waiting, MPI_STATUS_IGNORE);
    if (!waiting) return;
    int none = 0;
    MPI_Recv(&none, 1, MPI_INT, 0, kTagStop, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    told_to_stop = true;
  };
  // Told by rank 0 without a signal of its own: it reports none (rank 0 knows why).
  const auto stop_signal = [&]() {
    const int own = checkpoints.stop ? checkpoints.stop() : 0;
    return own != 0 ? own : (told_to_stop ? -1 : 0);
  };
  Checkpoints mine = checkpoints;
  mine.stop = stop_signal;
  // Sent before the worker's last word, so rank 0 takes it while it still serves this rank.
  mine.heartbeat = [](const BatchState& state) {
    Beat beat = {static_cast<double>(state.running), state.years, state.mean_time};
    MPI_Send(beat.data(), static_cast<int>(beat.size()), MPI_DOUBLE, 0, kTagHeartbeat, MPI_COMM_WORLD);
  };
  std::array<int, 2> last{};  // the signal that stopped it (0: none), clones saved
  try {
    const ClonesStopped stopped = run_clones(
        study, study.output, batch,
        [&]() {
          int none = 0;
          MPI_Send(&none, 1, MPI_INT, 0, kTagRequest, MPI_COMM_WORLD);
          int number = 0;
          MPI_Recv(&number, 1, MPI_INT, 0, kTagAssign, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
          return number;
        },
        [&](const CloneResult& r) {
          Report msg = encode(r);
          MPI_Send(msg.data(), static_cast<int>(msg.size()), MPI_DOUBLE, 0, kTagReport, MPI_COMM_WORLD);
        },
        look_for_stop, 256, mine);
    last = {stopped.signal > 0 ? stopped.signal : 0, stopped.saved};
  } catch (const std::exception& err) {
    std::fprintf(stderr, "kalventro-ensemble: rank %d: %s\n", rank, err.what());
    MPI_Abort(MPI_COMM_WORLD, 1);
  }
  MPI_Send(last.data(), 2, MPI_INT, 0, kTagLeaving, MPI_COMM_WORLD);
  // Rank 0's answer; a word to stop that it sent before it is taken and dropped, so that no
  // message is left unreceived at MPI_Finalize.
  for (;;) {
    MPI_Status status;
    int none = 0;
    MPI_Recv(&none, 1, MPI_INT, 0, MPI_ANY_TAG, MPI_COMM_WORLD, &status);
    if (status.MPI_TAG == kTagLeave) break;
  }
}

}  // namespace kalventro::ensemble
